/*
 * Gives the backup tool's dialogs a shared frame. The constructor sets the window flags and
 * installs the dialog as an application-wide event filter, and the destructor removes it, so
 * eventFilter sees key presses for every widget before they arrive. IsEnterFor picks out Enter and
 * Return presses aimed at this dialog's window, and eventFilter turns them into a focus move.
 * SetClientSize fixes the size and centres the window on the primary screen.
 */
#include "backup/forms/Tw_baseform.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QScreen>

namespace ss::backup {

bool IsEnterFor(QWidget* window, QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // A filter on the application sees events for every window, so this check leaves other windows'
  // keys and non-widget objects alone.
  if (widget == nullptr || widget->window() != window) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

Tw_baseform::Tw_baseform(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  qApp->installEventFilter(this);
}

Tw_baseform::~Tw_baseform() { qApp->removeEventFilter(this); }

void Tw_baseform::SetClientSize(int width, int height) {
  setFixedSize(width, height);
  // With no primary screen, only the size is fixed and the window keeps its position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Subtracting half the size from the centre gives the top-left corner: for a 420 x 266 client,
    // an area of 1920 x 1040 at the origin has centre (959, 519), so the window lands at (749,
    // 386).
    move(area.center() - QPoint(width / 2, height / 2));
  }
}

QFont Tw_baseform::SongTi(int pixelSize) {
  QFont font(QStringLiteral("宋体"));
  font.setPixelSize(pixelSize);
  return font;
}

bool Tw_baseform::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnterFor(this, watched, event)) {
    try {
      focusNextChild();
    } catch (...) {
      // an error while moving the focus is ignored; the key is dropped all the same
    }
    // Returning true consumes the key, so neither the control nor the dialog's own Enter handling
    // ever sees it.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace ss::backup
