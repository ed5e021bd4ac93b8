/*
 * Drives the console's main window from tests, turning each query or gesture into a lookup of a
 * child object by its object name and type, then a read or a user-like action. Every lookup goes
 * through Find, which records a gtest failure and throws when no object of that name and type
 * exists, so a renamed widget stops the calling test at once. Field values map to edit and up-down
 * names through FieldName and UpDownOf. Texts come back as UTF-8 std::string for direct
 * comparison. Gestures use QTest key and mouse events, explicit focus events, or the objects' own
 * signals.
 */
#include "ConsoleDriver.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "ConsoleFixture.h"
#include "console/MainForm.h"
#include "console/UpDown.h"

namespace ss::console::test {
namespace {

// Converts to UTF-8, so the tests can compare against Chinese literals byte for byte.
std::string Text(const QString& text) { return text.toStdString(); }

// The type's name as written in code ("QAction", "ss::console::TUpDown").
std::string TypeName(const std::type_info& type) {
  // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees with std::free. A nonzero
  // status or a null result falls back to the mangled name.
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type.name());
}

// The visible items of a menu, "-" for a separator.
std::vector<std::string> Items(const QList<QAction*>& actions) {
  // Hidden actions are skipped, so a list shows only what a user could see; separators appear as
  // "-".
  std::vector<std::string> texts;
  for (const QAction* action : actions) {
    if (!action->isVisible()) continue;
    texts.push_back(action->isSeparator() ? "-" : Text(action->text()));
  }
  return texts;
}

}  // namespace

// findChildren searches the whole tree. The first object that also has type T wins, so an object
// of another type with the same name is passed over. The throw is needed because there is no
// reference to return.
template <typename T>
T& TConsoleDriver::Find(const std::string& name) const {
  // By name first, then the type: the window's own classes carry no meta
  // object of their own.
  for (QObject* child : FForm.findChildren<QObject*>(QString::fromStdString(name))) {
    if (auto* found = dynamic_cast<T*>(child)) return *found;
  }
  const std::string message = "the console window has no " + TypeName(typeid(T)) + " named '" + name + "'";
  ADD_FAILURE() << message;
  throw std::logic_error(message);
}

QLineEdit& TConsoleDriver::Edit(TField field) const { return Find<QLineEdit>(FieldName(field)); }

// Only three fields have a named up-down companion. InterceptGUID falls through to a lookup of
// "InterceptGUIDUpDown" so that Find reports it.
TUpDown& TConsoleDriver::UpDownOf(TField field) const {
  switch (field) {
    case TField::Port: return Find<TUpDown>("PortUpDown");
    case TField::ThreadCacheSize: return Find<TUpDown>("ThreadUpDown");
    case TField::Timeout: return Find<TUpDown>("TimeoutUpDown");
    case TField::InterceptGUID: break;
  }
  return Find<TUpDown>(FieldName(field) + "UpDown");  // fails: there is none
}

// The throw covers an enum value outside the four cases.
std::string TConsoleDriver::FieldName(TField field) const {
  switch (field) {
    case TField::Port: return "PortNo";
    case TField::ThreadCacheSize: return "ThreadSize";
    case TField::Timeout: return "Timeout";
    case TField::InterceptGUID: return "InterceptGUID";
  }
  throw std::logic_error("no such field");
}

// ---- the window, its menus and pages ----

std::vector<std::string> TConsoleDriver::MenuBar() const {
  // Flattens the menu bar: each top menu's text, then a ":" marker, then its visible items. A menu
  // "A" holding "B" and a separator gives "A", ":", "B", "-".
  std::vector<std::string> texts;
  for (QAction* menu : Find<QMenuBar>("MainMenu1").actions()) {
    texts.push_back(Text(menu->text()));
    texts.push_back(":");
    for (const std::string& item : Items(menu->menu()->actions())) texts.push_back(item);
  }
  return texts;
}

std::vector<std::string> TConsoleDriver::PageTitles() const {
  const QTabWidget& pages = Find<QTabWidget>("Pages");
  std::vector<std::string> titles;
  for (int index = 0; index < pages.count(); ++index) titles.push_back(Text(pages.tabText(index)));
  return titles;
}

// Only exact tab text matches, and the first match is selected. A missing page is reported and
// thrown like a missing object.
void TConsoleDriver::ShowPage(const std::string& title) {
  QTabWidget& pages = Find<QTabWidget>("Pages");
  for (int index = 0; index < pages.count(); ++index) {
    if (Text(pages.tabText(index)) == title) {
      pages.setCurrentIndex(index);
      return;
    }
  }
  ADD_FAILURE() << "the console window has no page '" << title << "'";
  throw std::logic_error("no page " + title);
}

std::string TConsoleDriver::CurrentPage() const {
  const QTabWidget& pages = Find<QTabWidget>("Pages");
  return Text(pages.tabText(pages.currentIndex()));
}

// Checks that the name exists with any type, and records no failure when it is absent.
bool TConsoleDriver::Carries(const std::string& name) const {
  return !FForm.findChildren<QObject*>(QString::fromStdString(name)).isEmpty();
}

// Returns an empty string when no widget in the window has focus.
std::string TConsoleDriver::FocusedControl() const {
  const QWidget* focused = FForm.focusWidget();
  return focused == nullptr ? std::string() : Text(focused->objectName());
}

// ---- commands ----

void TConsoleDriver::Trigger(const std::string& command) { Find<QAction>(command).trigger(); }

bool TConsoleDriver::Enabled(const std::string& command) const { return Find<QAction>(command).isEnabled(); }

bool TConsoleDriver::Checked(const std::string& command) const { return Find<QAction>(command).isChecked(); }

bool TConsoleDriver::Visible(const std::string& command) const { return Find<QAction>(command).isVisible(); }

bool TConsoleDriver::Bold(const std::string& command) const { return Find<QAction>(command).font().bold(); }

// ---- the tray icon and its menu ----

bool TConsoleDriver::TrayIconShown() const { return Find<QSystemTrayIcon>("TrayIcon").isVisible(); }

// Lists the tray popup's items, filtered the same way as the menu bar.
std::vector<std::string> TConsoleDriver::TrayMenu() const { return Items(Find<QMenu>("PopupMenu").actions()); }

// Returns the default item's object name, not its text, or an empty string when there is none.
std::string TConsoleDriver::TrayMenuDefault() const {
  const QAction* item = Find<QMenu>("PopupMenu").defaultAction();
  return item == nullptr ? std::string() : Text(item->objectName());
}

bool TConsoleDriver::TrayMenuShown() const { return Find<QMenu>("PopupMenu").isVisible(); }

void TConsoleDriver::CloseTrayMenu() { Find<QMenu>("PopupMenu").hide(); }

// ---- the port list ----

int TConsoleDriver::PortRows() const { return Find<QListView>("PortList").model()->rowCount(); }

// Returns -1 when the list has no current item.
int TConsoleDriver::HighlightedPort() const { return Find<QListView>("PortList").currentIndex().row(); }

// Moves the current item only, without a mouse click.
void TConsoleDriver::PickPort(int index) {
  QListView& list = Find<QListView>("PortList");
  list.setCurrentIndex(list.model()->index(index, 0));
}

// ---- the page "属性" ----

void TConsoleDriver::TypeInto(TField field, const std::string& text) { TypeOver(Edit(field), text); }

// Selecting everything first makes the typed keys replace the whole text, as a user would. Empty
// text is sent as Delete on the selection because typing nothing would leave the old text. Real
// key events set isModified and fire the edit signals.
void TConsoleDriver::TypeOver(QLineEdit& field, const std::string& text) {
  field.selectAll();
  if (text.empty()) {
    QTest::keyClick(&field, Qt::Key_Delete);
  } else {
    QTest::keyClicks(&field, QString::fromStdString(text));
  }
}

std::string TConsoleDriver::FieldText(TField field) const { return Text(Edit(field).text()); }

bool TConsoleDriver::FieldEnabled(TField field) const { return Edit(field).isEnabled(); }

bool TConsoleDriver::FieldModified(TField field) const { return Edit(field).isModified(); }

void TConsoleDriver::Focus(TField field) { Edit(field).setFocus(); }

// Delivers a FocusOut directly to the edit with a Tab reason, without moving focus to any other
// widget.
void TConsoleDriver::Leave(TField field) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(&Edit(field), &out);
}

// Sends the main Return key and then the keypad Enter key; a handler that reacts to both sees two
// presses.
void TConsoleDriver::PressEnterIn(TField field) {
  QLineEdit& edit = Edit(field);
  edit.setFocus();
  QTest::keyClick(&edit, Qt::Key_Return);
  QTest::keyClick(&edit, Qt::Key_Enter);
}

void TConsoleDriver::ClickUpDown(TField field, bool up) { UpDownOf(field).Step(up); }

int TConsoleDriver::UpDownPosition(TField field) const { return UpDownOf(field).Position(); }

int TConsoleDriver::UpDownMax(TField field) const { return UpDownOf(field).Max(); }

int TConsoleDriver::UpDownIncrement(TField field) const { return UpDownOf(field).Increment(); }

// Runs idle processing first so the button's enabled state is current; clicking a disabled button
// does nothing.
void TConsoleDriver::PressApply() {
  ConsoleFixture::RunIdle();
  Find<QPushButton>("ApplyButton").click();
}

bool TConsoleDriver::ApplyEnabled() const { return Find<QPushButton>("ApplyButton").isEnabled(); }

std::string TConsoleDriver::ApplyText() const { return Text(Find<QPushButton>("ApplyButton").text()); }

bool TConsoleDriver::ApplyIsAutoDefault() const { return Find<QPushButton>("ApplyButton").autoDefault(); }

bool TConsoleDriver::ApplyIsDefault() const { return Find<QPushButton>("ApplyButton").isDefault(); }

// Returns group titles in the order findChildren returns them under PropPage.
std::vector<std::string> TConsoleDriver::GroupTitles() const {
  std::vector<std::string> titles;
  for (const QGroupBox* box : Find<QWidget>("PropPage").findChildren<QGroupBox*>()) titles.push_back(Text(box->title()));
  return titles;
}

std::vector<std::string> TConsoleDriver::PageLabels() const {
  std::vector<std::string> texts;
  for (const QLabel* label : Find<QWidget>("PropPage").findChildren<QLabel*>()) texts.push_back(Text(label->text()));
  return texts;
}

std::string TConsoleDriver::RestoreFlagText() const { return Text(Find<QLabel>("Label2").text()); }

// ---- the page "客户端连接状态" ----

std::string TConsoleDriver::StatusText() const { return Text(Find<QLabel>("UserStatus").text()); }

std::string TConsoleDriver::HeaderText(int column) const {
  return Text(Find<QTreeView>("ConnectionList").model()->headerData(column, Qt::Horizontal).toString());
}

int TConsoleDriver::ColumnWidth(int column) const { return Find<QTreeView>("ConnectionList").columnWidth(column); }

bool TConsoleDriver::SelectsManyRows() const {
  return Find<QTreeView>("ConnectionList").selectionMode() == QAbstractItemView::ExtendedSelection;
}

// Returns one column's display texts in the model's row order.
std::vector<std::string> TConsoleDriver::RowTexts(int column) const {
  const QAbstractItemModel& model = *Find<QTreeView>("ConnectionList").model();
  std::vector<std::string> texts;
  for (int row = 0; row < model.rowCount(); ++row) texts.push_back(Text(model.index(row, column).data().toString()));
  return texts;
}

// Adds whole rows to the current selection rather than replacing it, and does not move the current
// index.
void TConsoleDriver::SelectRows(std::initializer_list<int> rows) {
  QTreeView& list = Find<QTreeView>("ConnectionList");
  for (int row : rows) {
    list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

// Clicks 5 pixels inside the section's left edge at mid height, in the header viewport's
// coordinates, so the header reacts as it would to a user's click.
void TConsoleDriver::ClickHeader(int column) {
  QHeaderView* header = Find<QTreeView>("ConnectionList").header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionPosition(column) + 5, header->height() / 2));
}

// False means a header click sorts only once and new rows are appended unsorted.
bool TConsoleDriver::ListStaysSorted() const { return Find<QTreeView>("ConnectionList").isSortingEnabled(); }

bool TConsoleDriver::ListRepaints() const { return Find<QTreeView>("ConnectionList").updatesEnabled(); }

// ---- the timers ----

bool TConsoleDriver::TimerActive(const std::string& timer) const { return Find<QTimer>(timer).isActive(); }

std::chrono::milliseconds TConsoleDriver::TimerInterval(const std::string& timer) const {
  return Find<QTimer>(timer).intervalAsDuration();
}

// The timeout signal runs synchronously in the calling thread. A failed invocation is recorded as
// a failure without throwing.
void TConsoleDriver::FireTimer(const std::string& timer) {
  // The tick is the timer's own signal, delivered as the event loop does.
  if (!QMetaObject::invokeMethod(&Find<QTimer>(timer), "timeout", Qt::DirectConnection)) {
    ADD_FAILURE() << "the timer '" << timer << "' did not tick";
  }
}

}  // namespace ss::console::test
