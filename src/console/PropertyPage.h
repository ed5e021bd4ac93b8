// TPropertyPage: the widgets of the page "属性" and their layout: the four
// groups (port, thread cache, time-out, interceptor GUID) with their fields,
// up-downs and descriptions, and the button of the apply command. It shows;
// the console window wires it to the property page's rules. A child of the
// window; main thread only.
#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ss::console {

class TUpDown;

class TPropertyPage final : public QWidget {
 public:
  // apply: the command the button runs and whose state it shows.
  TPropertyPage(QAction* apply, QWidget* parent = nullptr);

  QLineEdit* PortNo = nullptr;
  QLineEdit* ThreadSize = nullptr;
  QLineEdit* Timeout = nullptr;
  QLineEdit* InterceptGUID = nullptr;
  TUpDown* PortUpDown = nullptr;
  TUpDown* ThreadUpDown = nullptr;
  TUpDown* TimeoutUpDown = nullptr;
  QLabel* Label2 = nullptr;  // the restore flag
  QPushButton* ApplyButton = nullptr;
};

}  // namespace ss::console
