// TfrmMain: the page "客户端连接状态": the connection list, its status line
// and its commands.
#include <QAction>
#include <QCollator>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <mutex>

#include "console/ActionList.h"
#include "console/ConsoleTexts.h"
#include "console/QtText.h"
#include "console/HostNames.h"
#include "console/MainForm.h"
#include "dispatch/SocketDispatcher.h"
#include "dispatch/SocketDispatcherThread.h"
#include "platform/base/ScopeGuard.h"
#include "platform/com/OleDate.h"
#include "platform/text/Text.h"

namespace ss::console {
namespace {

// Columns of the connection list.
enum : int { kPortColumn = 0, kAddressColumn = 1, kHostColumn = 2, kTimeColumn = 3, kColumnCount = 4 };
constexpr int kPortColumnWidth = 50;

// A row: its texts and the connection thread it stands for (not owned).
class TConnectionItem final : public QTreeWidgetItem {
 public:
  TConnectionItem(const dispatch::TSocketDispatcherThread* thread, std::uint64_t id, com::DATE activity)
      : FThread(thread), FId(id), FActivity(activity) {}
  const dispatch::TSocketDispatcherThread* Thread() const noexcept { return FThread; }
  std::uint64_t Id() const noexcept { return FId; }
  com::DATE Activity() const noexcept { return FActivity; }
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    return TfrmMain::ConnectionListCompare(text(column), other.text(column)) < 0;
  }

 private:
  const dispatch::TSocketDispatcherThread* FThread;
  std::uint64_t FId;
  com::DATE FActivity;
};

// FLastActivityTime in the system locale's short date and long time format.
QString ActivityText(com::DATE date) {
  com::TOleDateParts parts;
  if (!com::DecodeOleDate(date, parts, true)) return {};
  const QLocale locale = QLocale::system();
  return locale.toString(QDate(parts.Year, parts.Month, parts.Day), QLocale::ShortFormat) + ' ' +
         locale.toString(QTime(parts.Hour, parts.Minute, parts.Second), QLocale::LongFormat);
}

}  // namespace

QWidget* TfrmMain::CreateStatPage() {
  StatPage = new QWidget;
  StatPage->setObjectName("StatPage");
  ConnectionList = new QTreeWidget(StatPage);
  ConnectionList->setObjectName("ConnectionList");
  ConnectionList->setColumnCount(kColumnCount);
  ConnectionList->setHeaderLabels({Q("端口"), Q(" IP地址"), Q("主机名"), Q("激活时间")});
  ConnectionList->setRootIsDecorated(false);
  ConnectionList->setItemsExpandable(false);
  ConnectionList->setUniformRowHeights(true);
  ConnectionList->setAllColumnsShowFocus(true);
  ConnectionList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ConnectionList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The selection stays as visible when the list does not have the focus.
  QPalette palette = ConnectionList->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  ConnectionList->setPalette(palette);
  QHeaderView* header = ConnectionList->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(kPortColumn, QHeaderView::Interactive);
  ConnectionList->setColumnWidth(kPortColumn, kPortColumnWidth);
  for (int column = kAddressColumn; column < kColumnCount; ++column) {
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // A click on a header sorts once; the list does not stay sorted.
  header->setSectionsClickable(true);
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { ConnectionListColumnClick(column); });
  connect(ConnectionList, &QTreeWidget::itemSelectionChanged, this, [this] { FActions->Update(DisconnectAction); });

  UserStatus = new QLabel(StatPage);
  UserStatus->setObjectName("UserStatus");
  UserStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* layout = new QVBoxLayout(StatPage);
  layout->addWidget(ConnectionList, 1);
  layout->addWidget(UserStatus);
  return StatPage;
}

// ---- the rows ----

std::string TfrmMain::HostText(const std::string& address) const {
  if (!ShowHostAction->isChecked()) return kNotShown;
  std::string name;
  if (!address.empty()) name = FOptions.ReverseLookup ? FOptions.ReverseLookup(address) : LookupHostName(address);
  return name.empty() ? kUnknownHost : name;
}

void TfrmMain::AddConnectionRow(dispatch::TSocketDispatcherThread& thread) {
  const net::TWinSocket* socket = thread.ClientSocket();
  // A socket whose ends cannot be read still gets its row (-1, no address):
  // the row must be there for the thread to remove it.
  int port = -1;
  if (socket != nullptr && socket->Handle() >= 0) {
    try {
      port = socket->LocalPort();
    } catch (const std::exception&) {
      port = -1;
    }
  }
  std::string address;
  if (socket != nullptr && socket->Connected()) {
    try {
      address = socket->RemoteAddress();
    } catch (const std::exception&) {
      address.clear();
    }
  }
  auto* item = new TConnectionItem(&thread, ++FRowsAdded, thread.LastActivityTime());
  item->setText(kPortColumn, QString::number(port));
  item->setText(kAddressColumn, QString::fromStdString(address));
  item->setText(kHostColumn, QString::fromStdString(HostText(address)));
  item->setText(kTimeColumn, ActivityText(item->Activity()));
  ConnectionList->addTopLevelItem(item);
  RefreshUserCount();
}

void TfrmMain::RemoveConnectionRow(dispatch::TSocketDispatcherThread& thread) {
  for (int row = 0; row < ConnectionList->topLevelItemCount(); ++row) {
    if (static_cast<TConnectionItem*>(ConnectionList->topLevelItem(row))->Thread() == &thread) {
      delete ConnectionList->takeTopLevelItem(row);
      break;
    }
  }
  RefreshUserCount();
}

int TfrmMain::ConnectionCount() const { return ConnectionList->topLevelItemCount(); }

const dispatch::TSocketDispatcherThread* TfrmMain::RowThread(int row) const {
  const auto* item = static_cast<const TConnectionItem*>(ConnectionList->topLevelItem(row));
  return item != nullptr ? item->Thread() : nullptr;
}

std::vector<dispatch::TConnectionRow> TfrmMain::ConnectionRowList() const {
  std::vector<dispatch::TConnectionRow> rows;
  for (int index = 0; index < ConnectionList->topLevelItemCount(); ++index) {
    const auto* item = static_cast<const TConnectionItem*>(ConnectionList->topLevelItem(index));
    dispatch::TConnectionRow row;
    row.Thread = item->Thread();
    row.Id = item->Id();
    bool numeric = false;
    row.LocalPort = item->text(kPortColumn).toInt(&numeric);
    if (!numeric) row.LocalPort = -1;
    row.Address = item->text(kAddressColumn).toStdString();
    row.Host = item->text(kHostColumn).toStdString();
    row.ActivityTime = item->Activity();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::uint64_t> TfrmMain::DisconnectRows(const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> found;
  std::vector<const dispatch::TSocketDispatcherThread*> threads;
  for (int index = 0; index < ConnectionList->topLevelItemCount(); ++index) {
    const auto* item = static_cast<const TConnectionItem*>(ConnectionList->topLevelItem(index));
    if (std::find(ids.begin(), ids.end(), item->Id()) == ids.end()) continue;
    found.push_back(item->Id());
    threads.push_back(item->Thread());
  }
  CloseClients(threads);
  return found;
}

void TfrmMain::RefreshUserCount() { UserStatus->setText(QString::fromStdString(text::Format(kUserStatus, ConnectionCount()))); }

// ---- the switches ----

bool TfrmMain::ShowHost() const { return ShowHostAction->isChecked(); }

void TfrmMain::SetShowHost(bool show) { ShowHostAction->setChecked(show); }

void TfrmMain::SetRegisteredOnly(bool registeredOnly) {
  FRegisteredOnly.store(registeredOnly, std::memory_order_release);
  RegisteredAction->setChecked(registeredOnly);
}

void TfrmMain::ShowHostActionExecute() {
  // The menu item has reversed the mark already.
  ConnectionList->setUpdatesEnabled(false);
  const base::TScopeGuard repaint([this] { ConnectionList->setUpdatesEnabled(true); });
  for (int row = 0; row < ConnectionList->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = ConnectionList->topLevelItem(row);
    item->setText(kHostColumn, QString::fromStdString(HostText(item->text(kAddressColumn).toStdString())));
  }
}

void TfrmMain::RegisteredActionExecute() {
  // The menu item has reversed the mark; new threads take the new value.
  FRegisteredOnly.store(RegisteredAction->isChecked(), std::memory_order_release);
  FNotice.MessageBox(kRestartNeeded, kInformationCaption, sys::MB_OK | sys::MB_ICONINFORMATION);
}

void TfrmMain::AllowXMLExecute() {
  // The mark is all there is: the server sends no XML packets.
}

// ---- sorting ----

void TfrmMain::ConnectionListColumnClick(int column) { ConnectionList->sortItems(column, Qt::AscendingOrder); }

int TfrmMain::ConnectionListCompare(const QString& a, const QString& b) {
  static const QCollator collator = [] {
    QCollator made(QLocale::system());
    made.setCaseSensitivity(Qt::CaseInsensitive);
    made.setNumericMode(false);
    return made;
  }();
  return collator.compare(a, b);
}

// ---- disconnecting ----

bool TfrmMain::DisconnectActionUpdate() const { return !ConnectionList->selectedItems().isEmpty(); }

void TfrmMain::miDisconnectClick() {
  if (FNotice.MessageBox(kDisconnectClientsQuestion, kConfirmCaption, sys::MB_YESNO | sys::MB_ICONQUESTION) ==
      sys::IDNO)
    return;
  std::vector<const dispatch::TSocketDispatcherThread*> threads;
  for (QTreeWidgetItem* item : ConnectionList->selectedItems())
    threads.push_back(static_cast<TConnectionItem*>(item)->Thread());
  CloseClients(threads);
}

void TfrmMain::CloseClients(const std::vector<const dispatch::TSocketDispatcherThread*>& threads) {
  // The current port's socket lock, which its close takes too; the clients
  // closed may belong to any port. Each thread removes its own row.
  std::unique_lock<std::recursive_mutex> lock;
  if (FCurrentPort != -1) lock = std::unique_lock(CurrentDispatcher().SocketLock());
  for (const dispatch::TSocketDispatcherThread* thread : threads) {
    if (net::TWinSocket* socket = thread->ClientSocket()) socket->Close();
  }
}

}  // namespace ss::console
