// TConsoleDriver: the console tests' one way into the window's widgets. It
// does what an operator does (types into a field, presses a button, picks a
// port, triggers a menu item, opens a page) and reads what the operator sees
// (field texts, enabled items, rows, the status line, the tray menu), in
// those words. Tests state rules and behaviour through it and never hold a
// widget of the window.
//
// The widgets are found by the names the window gives them (objectName, the
// names of the form: "miAdd", "PortNo", "Timer1", ...), anew on each call. A
// name the window does not carry fails the running test and throws, so no
// test goes on with a widget that is not there.
//
// Holds a reference to the window, which must outlive it; cheap to make.
// Main thread only (the test's thread), like the window.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

class QLineEdit;

namespace ss::console {

class TfrmMain;
class TUpDown;

namespace test {

// The four fields of the page "属性".
enum class TField { Port, ThreadCacheSize, Timeout, InterceptGUID };

// The window's pages, by their tab captions.
inline constexpr const char* kConnectionsPage = "客户端连接状态";
inline constexpr const char* kPropertiesPage = "属性";

class TConsoleDriver {
 public:
  explicit TConsoleDriver(TfrmMain& form) : FForm(form) {}

  // ---- the window, its menus and pages ----
  // The menu bar as seen: each menu's caption, ":", then its visible items
  // ("-" for a separator).
  std::vector<std::string> MenuBar() const;
  // The tab captions, in order.
  std::vector<std::string> PageTitles() const;
  // Clicks the tab with this caption.
  void ShowPage(const std::string& title);
  // The caption of the tab in front.
  std::string CurrentPage() const;
  // Whether a widget, action or timer of the window carries this name.
  bool Carries(const std::string& name) const;
  // The name of the control holding the focus in the window ("" for none).
  std::string FocusedControl() const;

  // ---- commands: menu items and actions, by name ----
  // Triggers the item as a click on it does (hidden ones included).
  void Trigger(const std::string& command);
  bool Enabled(const std::string& command) const;
  bool Checked(const std::string& command) const;
  bool Visible(const std::string& command) const;
  bool Bold(const std::string& command) const;

  // ---- the tray icon and its menu ----
  // Whether the icon stands in the notification area.
  bool TrayIconShown() const;
  // Its visible items ("-" for a separator).
  std::vector<std::string> TrayMenu() const;
  // The name of the item shown as the default (bold, run by a double click).
  std::string TrayMenuDefault() const;
  bool TrayMenuShown() const;
  void CloseTrayMenu();

  // ---- the port list ----
  int PortRows() const;
  // The highlighted entry (-1: none).
  int HighlightedPort() const;
  // The operator clicks entry index.
  void PickPort(int index);

  // ---- the page "属性" ----
  // Types text over the field's content, as the operator does.
  void TypeInto(TField field, const std::string& text);
  std::string FieldText(TField field) const;
  bool FieldEnabled(TField field) const;
  bool FieldModified(TField field) const;
  // The field's own name ("PortNo", ...), for traces.
  std::string FieldName(TField field) const;
  void Focus(TField field);
  // Leaves the field for another control of the window (the tab key).
  void Leave(TField field);
  // Presses Return and then Enter in the field (it takes the focus first).
  void PressEnterIn(TField field);
  // Clicks the up (true) or down arrow of the field's up-down. The interceptor
  // field has none.
  void ClickUpDown(TField field, bool up);
  int UpDownPosition(TField field) const;
  int UpDownMax(TField field) const;
  int UpDownIncrement(TField field) const;
  // Clicks "应用(&A)" once the loop has been idle (the button is enabled by
  // the command's rule then).
  void PressApply();
  bool ApplyEnabled() const;
  std::string ApplyText() const;
  bool ApplyIsAutoDefault() const;
  bool ApplyIsDefault() const;
  // The page's group captions, in order, and the texts of all its labels.
  std::vector<std::string> GroupTitles() const;
  std::vector<std::string> PageLabels() const;
  // The restore flag shown beside the port field.
  std::string RestoreFlagText() const;

  // ---- the page "客户端连接状态" ----
  // The status line under the list.
  std::string StatusText() const;
  std::string HeaderText(int column) const;
  int ColumnWidth(int column) const;
  bool SelectsManyRows() const;
  // The texts of one column, top to bottom.
  std::vector<std::string> RowTexts(int column) const;
  // Adds these rows to the selection (a control-click on each).
  void SelectRows(std::initializer_list<int> rows);
  // Clicks the column's header (the window is to be shown).
  void ClickHeader(int column);
  bool ListStaysSorted() const;
  bool ListRepaints() const;

  // ---- the timers, by name ----
  bool TimerActive(const std::string& timer) const;
  std::chrono::milliseconds TimerInterval(const std::string& timer) const;
  // One tick, as when the interval passes.
  void FireTimer(const std::string& timer);

  // Types text over the content of any line edit (the backup dialog's too).
  static void TypeOver(QLineEdit& field, const std::string& text);

 private:
  // The window's child of type T with this name; fails the test and throws
  // when there is none.
  template <typename T>
  T& Find(const std::string& name) const;
  QLineEdit& Edit(TField field) const;
  TUpDown& UpDownOf(TField field) const;

  TfrmMain& FForm;
};

}  // namespace test
}  // namespace ss::console
