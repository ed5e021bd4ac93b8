// IOperatorNotice: the one way the program tells or asks the operator
// something outside any caller's reach.
//
//   ReportError  the application's error report, where failures that no
//                caller waits for end up (an error escaping a connection
//                thread, a port that cannot start a thread, an object that
//                cannot open its database). A message box on the desktop, a
//                journal entry in service mode, standard error headless.
//   MessageBox   a box with a caption, text and buttons ("DAX Error",
//                "COM Server Warning", ...), answered with the button chosen.
//
// Both may be called from any thread, also from several at once;
// implementations are thread-safe. Callers that need the report on the main
// thread (the serving core) carry it there themselves. Texts are UTF-8 and
// never hold a password.
//
// TStderrOperatorNotice is the form for hosts without a display: one line
// "[caption] text" per box on standard error (line breaks in the text kept),
// answered with the box's default button, and "[Error] text" per report.
// One lock serves both, and every instance, since standard error is one per
// process: lines written by different threads never mix.
#pragma once

#include <cstdint>
#include <string>

namespace ss::sys {

// Buttons, icons and behaviour of a box (combined with |).
inline constexpr std::uint32_t MB_OK = 0x00000000;
inline constexpr std::uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr std::uint32_t MB_YESNO = 0x00000004;
inline constexpr std::uint32_t MB_ICONERROR = 0x00000010;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr std::uint32_t MB_ICONWARNING = 0x00000030;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x00000040;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr std::uint32_t MB_TASKMODAL = 0x00002000;
inline constexpr std::uint32_t MB_SETFOREGROUND = 0x00010000;
inline constexpr std::uint32_t MB_TYPEMASK = 0x0000000F;
inline constexpr std::uint32_t MB_DEFMASK = 0x00000F00;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class IOperatorNotice {
 public:
  virtual ~IOperatorNotice() = default;
  // The application's error report: shows text (the failure's message).
  // Any thread; implementations are thread-safe.
  virtual void ReportError(const std::string& text) = 0;
  // Shows text under caption without an owner window and returns the button
  // chosen (IDOK, IDYES, ...). Any thread; thread-safe.
  virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) = 0;
};

// The answer of the box's default button (IDOK for MB_OK, IDNO for MB_YESNO
// with MB_DEFBUTTON2, ...).
int DefaultButtonAnswer(std::uint32_t flags);

class TStderrOperatorNotice final : public IOperatorNotice {
 public:
  void ReportError(const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override;
};

}  // namespace ss::sys
