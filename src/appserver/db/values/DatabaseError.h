// EDatabaseError: a failure of the site database or of its client library,
// carrying the client library's own message text (all lines of its status
// vector, joined by line breaks, converted from the ANSI code page to UTF-8
// like every other message of the process), the SQL error code and the
// first engine error code. Raised by TSQLConnection and TSQLQuery; callers decide what it
// becomes (a false result, the application's error report).
//
// Messages never hold the connection's password: the status texts come from
// the engine, which does not echo credentials, and our own texts name only
// the database path and the user.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Errors.h"

namespace ss::appserver {

namespace fb {
// Whether the engine's code means the attachment is gone (db/fb/FbStatus.h).
bool MeansLostConnection(std::intptr_t engineCode) noexcept;
}  // namespace fb

class EDatabaseError : public EError {
 public:
  explicit EDatabaseError(const std::string& message, std::int32_t sqlCode = 0, std::intptr_t engineCode = 0)
      : EError(message), FSqlCode(sqlCode), FEngineCode(engineCode) {}

  // The SQLCODE the engine gives the failure (0 for our own errors).
  std::int32_t SqlCode() const noexcept { return FSqlCode; }
  // The first error code of the status vector (0 for our own errors).
  std::intptr_t EngineCode() const noexcept { return FEngineCode; }
  // True when the failure means the attachment itself is gone (lost network
  // link, database shut down, attachment cancelled): the connection is then
  // treated as closed.
  bool LostConnection() const noexcept { return fb::MeansLostConnection(FEngineCode); }

 private:
  std::int32_t FSqlCode;
  std::intptr_t FEngineCode;
};

}  // namespace ss::appserver
