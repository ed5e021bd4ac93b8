// IMessageBoxService: the one place where the application server asks or
// tells the operator something in a box ("DAX Error" when an object cannot be
// made, "COM Server Warning" before the process ends with objects alive).
// The console provides the windowed form; TStderrMessageBoxService, for
// hosts without a display, writes "[caption] text" to standard error and
// answers with the box's default button.
//
// MessageBox may be called from any thread; implementations are thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace ss::appserver {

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

class IMessageBoxService {
 public:
  virtual ~IMessageBoxService() = default;
  // Shows text (UTF-8) under caption without an owner window and returns
  // the button chosen (IDOK, IDYES, ...).
  virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) = 0;
};

// The answer of the box's default button (IDOK for MB_OK, IDNO for MB_YESNO
// with MB_DEFBUTTON2, ...).
int DefaultButtonAnswer(std::uint32_t flags);

class TStderrMessageBoxService final : public IMessageBoxService {
 public:
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override;
};

}  // namespace ss::appserver
