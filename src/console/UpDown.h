// TUpDown: a pair of arrow buttons attached to a text field that holds a
// number. Stepping takes the field's number as the position (when the text
// is one), adds or subtracts the increment within the range, writes the new
// position into the field as plain digits (no digit grouping) and then
// announces the click. The position is a 16-bit signed number, as the range
// is.
//
// The field stays free text: it may hold what the operator typed, or a number
// the up-down cannot hold (ShowValue). Writing the field from the program
// leaves its modified mark (QLineEdit::isModified) clear; only the owner's
// click handler sets it.
//
// A child of the window, attached to a field that outlives it. Main thread
// only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QLineEdit;
class QToolButton;

namespace ss::console {

class TUpDown final : public QWidget {
 public:
  TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent);

  int Min() const noexcept { return FMin; }
  int Max() const noexcept { return FMax; }
  int Increment() const noexcept { return FIncrement; }
  std::int16_t Position() const noexcept { return FPosition; }
  QLineEdit* Associate() const noexcept { return FAssociate; }

  // Shows value in the field as it is; the position becomes value brought
  // into the range.
  void ShowValue(int value);
  // One step up (true) or down, as a click on an arrow does; then OnClick.
  void Step(bool up);

  // Called after each step with the up-down that was clicked.
  std::function<void(TUpDown&)> OnClick;

 private:
  int Clamp(long long value) const noexcept;

  QLineEdit* FAssociate;
  int FMin;
  int FMax;
  int FIncrement;
  std::int16_t FPosition;
  QToolButton* FUp;
  QToolButton* FDown;
};

}  // namespace ss::console
