/*
 * Builds the connection page: a tree view used as a flat, multi-row selectable list over the
 * connection model, with a sunken status label below it. Only construction happens here.
 * ConnectionList and UserStatus are public so the window can wire them to its commands and fill
 * the status line.
 */
#include "console/ConnectionPage.h"

#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QTreeView>
#include <QVBoxLayout>

#include "console/ConnectionModel.h"

namespace ss::console {
namespace {

// The starting width in pixels of the port column, which the user can still resize.
constexpr int kPortColumnWidth = 50;

}  // namespace

TConnectionPage::TConnectionPage(TConnectionModel* model, QWidget* parent) : QWidget(parent) {
  setObjectName("StatPage");
  ConnectionList = new QTreeView(this);
  ConnectionList->setObjectName("ConnectionList");
  ConnectionList->setModel(model);
  // The rows have no children, so root decoration and expanding are turned off.
  ConnectionList->setRootIsDecorated(false);
  ConnectionList->setItemsExpandable(false);
  ConnectionList->setUniformRowHeights(true);
  ConnectionList->setAllColumnsShowFocus(true);
  ConnectionList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ConnectionList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The selection stays as visible when the list does not have the focus.
  QPalette palette = ConnectionList->palette();
  // The inactive highlight colours are copied from the active ones in both roles, highlight and
  // highlighted text.
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  ConnectionList->setPalette(palette);
  QHeaderView* header = ConnectionList->header();
  // With no stretch on the last section, the columns after the port column size to their contents
  // instead of filling the width.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(TConnectionModel::kPortColumn, QHeaderView::Interactive);
  ConnectionList->setColumnWidth(TConnectionModel::kPortColumn, kPortColumnWidth);
  for (int column = TConnectionModel::kAddressColumn; column < TConnectionModel::kColumnCount; ++column) {
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // A click on a header sorts once (the window's command); the list does
  // not stay sorted.
  header->setSectionsClickable(true);

  UserStatus = new QLabel(this);
  UserStatus->setObjectName("UserStatus");
  UserStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* layout = new QVBoxLayout(this);
  // The stretch factor of 1 gives the list all the extra height, and the status label keeps its
  // own height.
  layout->addWidget(ConnectionList, 1);
  layout->addWidget(UserStatus);
}

}  // namespace ss::console
