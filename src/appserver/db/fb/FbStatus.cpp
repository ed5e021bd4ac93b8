#include "appserver/db/fb/FbStatus.h"

#include "platform/text/Text.h"

namespace ss::appserver::fb {

bool MeansLostConnection(std::intptr_t engineCode) noexcept {
  switch (engineCode) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_shutdown:
    case isc_att_shutdown:
      return true;
    default:
      return false;
  }
}

std::string TFbStatus::Message() const {
  std::string text;
  char line[1024];
  const ISC_STATUS* cursor = FVector;
  while (fb_interpret(line, sizeof line, &cursor) > 0) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (text.empty()) return "Unknown database error";
  // The engine writes names and values from the database into its texts
  // as the connection carries them: bytes of the ANSI code page.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return text::AnsiToUtf8(text);
  return text;
}

void TFbStatus::Raise(const std::string& context) const {
  // isc_sqlcode reads the vector only; the cast is the library's old signature.
  const std::int32_t sqlCode = isc_sqlcode(FVector);
  std::string message = Message();
  if (!context.empty()) message = context + "\n" + message;
  throw EDatabaseError(message, sqlCode, Code());
}

}  // namespace ss::appserver::fb
