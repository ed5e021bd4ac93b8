// TfrmMain: the page "客户端连接状态": the connection list, its status line
// and its commands.
#include <algorithm>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <mutex>

#include "console/ActionList.h"
#include "console/ConnectionModel.h"
#include "console/ConnectionPage.h"
#include "console/ConsoleTexts.h"
#include "console/MainForm.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/base/ScopeGuard.h"

namespace ss::console {
QWidget* TfrmMain::CreateStatPage() {
  FConnectionModel = new TConnectionModel(FRows, this);
  auto* page = new TConnectionPage(FConnectionModel);
  StatPage = page;
  ConnectionList = page->ConnectionList;
  UserStatus = page->UserStatus;
  connect(ConnectionList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { ConnectionListColumnClick(column); });
  connect(ConnectionList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { FActions->Update(DisconnectAction); });
  FRows.SetOnChanged([this](dispatch::TConnectionRows::EChange change, int row) {
    FConnectionModel->Follow(change, row);
    RefreshUserCount();
  });
  return StatPage;
}

void TfrmMain::RefreshUserCount() { UserStatus->setText(QString::fromStdString(FRows.UserStatus())); }

// ---- the switches ----

void TfrmMain::ShowHostActionExecute() {
  // The menu item has reversed the mark already.
  FRows.SetShowHost(ShowHostAction->isChecked());
  ConnectionList->setUpdatesEnabled(false);
  const base::TScopeGuard repaint([this] { ConnectionList->setUpdatesEnabled(true); });
  FRows.RefreshHosts();
}

void TfrmMain::RegisteredActionExecute() {
  // The menu item has reversed the mark; new threads take the new value.
  FRows.SetRegisteredOnly(RegisteredAction->isChecked());
  FNotice.MessageBox(kRestartNeeded, kInformationCaption, sys::MB_OK | sys::MB_ICONINFORMATION);
}

void TfrmMain::AllowXMLExecute() {
  // The mark is all there is: the server sends no XML packets.
}

void TfrmMain::ConnectionListColumnClick(int column) { FConnectionModel->sort(column, Qt::AscendingOrder); }

// ---- disconnecting ----

bool TfrmMain::DisconnectActionUpdate() const { return ConnectionList->selectionModel()->hasSelection(); }

void TfrmMain::miDisconnectClick() {
  if (FNotice.MessageBox(kDisconnectClientsQuestion, kConfirmCaption, sys::MB_YESNO | sys::MB_ICONQUESTION) ==
      sys::IDNO)
    return;
  DisconnectRows(FConnectionModel->IdsAt(ConnectionList->selectionModel()->selectedRows()));
}

std::vector<std::uint64_t> TfrmMain::DisconnectRows(const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> found;
  for (const dispatch::TConnectionRow& row : FRows.Rows())
    if (std::find(ids.begin(), ids.end(), row.Id) != ids.end()) found.push_back(row.Id);
  // The current port's socket lock, which its close takes too; the clients
  // closed may belong to any port. Each thread removes its own row.
  std::unique_lock<std::recursive_mutex> lock;
  if (FRules.HasCurrent()) lock = std::unique_lock(FPortList.PortAt(FRules.Current()).SocketLock());
  FRows.Disconnect(ids);
  return found;
}

}  // namespace ss::console
