/*
 * Implements the arrow pair: two auto-repeating arrow buttons stacked beside the field. Each click
 * calls Step, which reads the field, moves the clamped position and rewrites the field before
 * OnClick runs.
 */
#include "console/UpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/text/Text.h"

namespace ss::console {
namespace {

constexpr int kArrowWidth = 16;

}  // namespace

TUpDown::TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent)
    : QWidget(parent),
      FAssociate(associate),
      FMin(min),
      FMax(max),
      FIncrement(increment),
      FPosition(static_cast<std::int16_t>(min)) {
  FUp = new QToolButton(this);
  FUp->setArrowType(Qt::UpArrow);
  FDown = new QToolButton(this);
  FDown->setArrowType(Qt::DownArrow);
  // No focus on the arrows, so the field keeps the keyboard; auto-repeat steps again and again
  // while an arrow is held.
  for (QToolButton* arrow : {FUp, FDown}) {
    arrow->setAutoRepeat(true);
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setFixedWidth(kArrowWidth);
    arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FUp);
  layout->addWidget(FDown);
  setFixedHeight(associate->sizeHint().height());
  connect(FUp, &QToolButton::clicked, this, [this] { Step(true); });
  connect(FDown, &QToolButton::clicked, this, [this] { Step(false); });
}

int TUpDown::Clamp(long long value) const noexcept {
  // Takes long long so that position plus or minus the increment is clamped before any narrowing.
  return static_cast<int>(std::clamp<long long>(value, FMin, FMax));
}

void TUpDown::ShowValue(int value) {
  FPosition = static_cast<std::int16_t>(Clamp(value));
  // Writes value itself, not the clamped position: with range 0..100, ShowValue(250) shows "250"
  // while the position becomes 100.
  FAssociate->setText(QString::number(value));
}

void TUpDown::Step(bool up) {
  std::int32_t typed = 0;
  // Text that is not a number leaves the previous position. Example: range 0..10, increment 3,
  // field "9", up: the position becomes 9, then 12 is clamped to 10, and "10" is written.
  if (text::TryStrToInt(FAssociate->text().toStdString(), typed)) FPosition = static_cast<std::int16_t>(Clamp(typed));
  FPosition = static_cast<std::int16_t>(Clamp(static_cast<long long>(FPosition) + (up ? FIncrement : -FIncrement)));
  FAssociate->setText(QString::number(FPosition));
  if (OnClick) OnClick(*this);
}

}  // namespace ss::console
