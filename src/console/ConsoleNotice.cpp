/*
 * Routes operator notices either to Qt message boxes or to standard-error lines with an optional
 * event log. ReportError goes first to an error route, then to headless output, then posts a box
 * to the main thread when called from another thread, and otherwise shows a box directly.
 * MessageBox shows the box directly on the main thread or through Synchronize from other threads.
 * It falls back to FStderr when headless, when there is no qApp, or when Synchronize throws.
 * ShowBox turns the flags into the box's icon, buttons and default button, and AnswerOf turns the
 * pressed button back into an ID answer.
 */
#include "console/ConsoleNotice.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdlib>
#include <exception>

#include "console/ConsoleTexts.h"
#include "platform/comrt/Synchronize.h"

namespace ss::console {
namespace {

using namespace sys;

QMessageBox::Icon IconOf(std::uint32_t flags) {
  // Masking with 0xF0 keeps only the icon bits. Any other value gives NoIcon.
  switch (flags & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int AnswerOf(int button) {
  // Any button other than Yes, No or Cancel, Ok included, answers IDOK.
  switch (button) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: return IDOK;
  }
}

}  // namespace

bool TConsoleNotice::NoDisplay() {
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  // A variable that is set but empty counts as unset. Both must be unset for there to be no
  // display.
  return unset("DISPLAY") && unset("WAYLAND_DISPLAY");
}

void TConsoleNotice::ReportError(const std::string& text) {
  if (FErrorRoute) {
    FErrorRoute(text);
  } else if (FHeadless) {
    FStderr.ReportError(text);
    if (FEventLog) FEventLog("Error", text);
  } else if (qApp != nullptr && !com::IsMainThread()) {
    // A report needs no answer: the reporting thread goes on while the main
    // thread shows it.
    QMetaObject::invokeMethod(
        qApp, [this, text] { ShowBox(text, kErrorCaption, MB_OK | MB_ICONERROR); }, Qt::QueuedConnection);
  } else {
    // This branch covers the main thread, or having no qApp. In the second case MessageBox writes
    // to standard error instead.
    MessageBox(text, kErrorCaption, MB_OK | MB_ICONERROR);
  }
}

int TConsoleNotice::MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  if (!FHeadless && qApp != nullptr) {
    if (com::IsMainThread()) return ShowBox(text, caption, flags);
    try {
      int answer = IDOK;
      // answer keeps IDOK if the call returns without the lambda having run.
      com::Synchronize([&] { answer = ShowBox(text, caption, flags); });
      return answer;
    } catch (const std::exception&) {
      // No main thread to show it: written out as without a display.
    }
  }
  // The fallback is used when headless, when there is no qApp, or when Synchronize threw. The
  // event log gets the box's caption rather than "Error".
  const int answer = FStderr.MessageBox(text, caption, flags);
  if (FEventLog) FEventLog(caption, text);
  return answer;
}

int TConsoleNotice::ShowBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text));
  QMessageBox::StandardButton first = QMessageBox::Ok, second = QMessageBox::NoButton;
  // Only OK/Cancel and Yes/No add a second button. Any other type shows OK alone.
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: second = QMessageBox::Cancel; break;
    case MB_YESNO: first = QMessageBox::Yes; second = QMessageBox::No; break;
    default: break;
  }
  box.setStandardButtons(second == QMessageBox::NoButton ? first : (first | second));
  // DEFBUTTON2 is honoured only when there is a second button; otherwise the first button is the
  // default.
  box.setDefaultButton((flags & MB_DEFMASK) == MB_DEFBUTTON2 && second != QMessageBox::NoButton ? second : first);
  box.setWindowModality(Qt::ApplicationModal);
  // The box is shown, raised and activated before exec, so it comes forward before the modal loop
  // starts.
  if (flags & MB_SETFOREGROUND) {
    box.show();
    box.raise();
    box.activateWindow();
  }
  const int button = box.exec();
  // Closing the box without a button (Escape, close box) gives its escape
  // button's answer, as a box does.
  return AnswerOf(button);
}

}  // namespace ss::console
