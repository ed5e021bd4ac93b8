#include "appserver/db/fb/FbStatus.h"

#include "appserver/db/CharacterSets.h"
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

std::string StatusMessage(const ISC_STATUS* vector, std::uint32_t textCodePage) {
  std::string text;
  char line[1024];
  const ISC_STATUS* cursor = vector;
  while (fb_interpret(line, sizeof line, &cursor) > 0) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (text.empty()) return "Unknown database error";
  // The engine writes names and values from the database into its texts
  // as the connection carries them: bytes of the ANSI code page, or of the
  // connection's character set when it has one.
  return EngineTextToUtf8(text, textCodePage);
}

void RaiseStatus(const ISC_STATUS* vector, std::uint32_t textCodePage, const std::string& context) {
  // isc_sqlcode reads the vector only.
  const std::int32_t sqlCode = isc_sqlcode(vector);
  std::string message = StatusMessage(vector, textCodePage);
  if (!context.empty()) message = context + "\n" + message;
  const ISC_STATUS code = vector[0] == 1 ? vector[1] : 0;
  throw EDatabaseError(message, sqlCode, code);
}

}  // namespace ss::appserver::fb
