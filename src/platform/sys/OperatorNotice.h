// IOperatorNotice: the one way the program tells or asks the operator
// something: the application's error report and message boxes. The console
// provides the windowed form; TStderrOperatorNotice, for hosts without a
// display, writes one line "[caption] text" per box on standard error and
// answers with the box's default button.
#pragma once

#include <cstdint>
#include <string>

namespace ss::sys {

// Buttons, icons and behaviour (combined with |).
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
  // The application's error report. Any thread; implementations are thread-safe.
  virtual void ReportError(const std::string& text) = 0;
  // A message box; returns the button chosen (IDOK, IDYES, ...). Any thread; thread-safe.
  virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) = 0;
};

// The answer of the box's default button.
int DefaultButtonAnswer(std::uint32_t flags);

// Headless form: "[caption] text" per box on standard error, answered with
// the default button; ReportError writes "[Error] text".
class TStderrOperatorNotice final : public IOperatorNotice {
 public:
  void ReportError(const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override;
};

}  // namespace ss::sys
