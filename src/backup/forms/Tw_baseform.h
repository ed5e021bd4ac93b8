// Tw_baseform: the base of the backup tool's dialog windows. A fixed-size
// window with the system menu and a minimise button, centred on the
// screen, that sees every key before its controls do: Enter in any control
// moves the focus to the next control in the tab order (as Tab does) and
// is dropped; an error while moving the focus is ignored.
//
// Main (GUI) thread only; owned by its creator or Qt parent.
#pragma once

#include <QDialog>

class QFont;

namespace ss::backup {

class Tw_baseform : public QDialog {
 public:
  explicit Tw_baseform(QWidget* parent = nullptr);
  ~Tw_baseform() override;

  // Client area of width x height pixels, fixed, centred on the screen.
  void SetClientSize(int width, int height);

  // "宋体" at pixelSize pixels (the nearest font when it is missing).
  static QFont SongTi(int pixelSize);

 protected:
  // Installed on the application, so it sees keys before the controls.
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// True for a press of Enter in a control of window.
bool IsEnterFor(QWidget* window, QObject* watched, QEvent* event);

}  // namespace ss::backup
