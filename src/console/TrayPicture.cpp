/*
 * Cuts tip texts on UTF-8 boundaries and paints the tray icon onto a transparent 32-pixel square.
 */
#include "console/TrayPicture.h"

#include <QPainter>
#include <QPixmap>

namespace ss::console {
namespace {

constexpr int kIconPixels = 32;

}  // namespace

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

QIcon TrayPicture() {
  QPixmap picture(kIconPixels, kIconPixels);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 2));
  painter.setBrush(QColor(0x2E, 0x6D, 0xB4));
  painter.drawRoundedRect(QRectF(4, 3, 24, 26), 3, 3);
  painter.setPen(QPen(Qt::white, 2));
  // Three horizontal strokes across the rounded body, at 10, 16 and 22 pixels down.
  for (const int y : {10, 16, 22}) painter.drawLine(QPointF(9, y), QPointF(20, y));
  painter.setBrush(QColor(0x7C, 0xE0, 0x7C));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(24, 22), 2, 2);
  return QIcon(picture);
}

}  // namespace ss::console
