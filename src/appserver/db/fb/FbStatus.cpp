#include "appserver/db/fb/FbStatus.h"

#include <deque>
#include <string_view>
#include <vector>

#include "appserver/db/values/CharacterSets.h"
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

namespace {

// The parameter (counted from 1) of an engine message that names a file,
// 0 for none. The engine writes file names as the file system holds them
// (UTF-8), whatever the connection's character set.
int FileNameParameter(ISC_STATUS code) {
  switch (code) {
    case isc_io_error: return 2;  // I/O error during "@1" operation for file "@2"
    case isc_bad_db_format:
    case isc_shutdown:
    case isc_lock_dir_access: return 1;
    default: return 0;
  }
}

// A copy of a status vector whose text arguments are UTF-8: the
// connection's text (names, values) converted from textCodePage, file names
// as they are. The converted texts are kept in `texts`.
std::vector<ISC_STATUS> WithUtf8Arguments(const ISC_STATUS* vector, std::uint32_t textCodePage,
                                          std::deque<std::string>& texts) {
  std::vector<ISC_STATUS> copy;
  const auto pointer = [](const std::string& text) { return reinterpret_cast<ISC_STATUS>(text.c_str()); };
  int fileParameter = 0;
  int parameter = 0;
  for (const ISC_STATUS* item = vector; *item != isc_arg_end;) {
    const ISC_STATUS type = *item;
    copy.push_back(type);
    switch (type) {
      case isc_arg_gds:
      case isc_arg_warning:
        fileParameter = FileNameParameter(item[1]);
        parameter = 0;
        copy.push_back(item[1]);
        item += 2;
        break;
      case isc_arg_string:
      case isc_arg_interpreted: {
        const char* text = reinterpret_cast<const char*>(item[1]);
        const bool fileName = type == isc_arg_string && ++parameter == fileParameter;
        texts.push_back(fileName ? std::string(text) : EngineTextToUtf8(text, textCodePage));
        copy.push_back(pointer(texts.back()));
        item += 2;
        break;
      }
      case isc_arg_cstring: {
        const std::string_view text(reinterpret_cast<const char*>(item[2]), static_cast<std::size_t>(item[1]));
        texts.push_back(++parameter == fileParameter ? std::string(text) : EngineTextToUtf8(text, textCodePage));
        copy.push_back(static_cast<ISC_STATUS>(texts.back().size()));
        copy.push_back(pointer(texts.back()));
        item += 3;
        break;
      }
      default:  // a number, an operating system's error code, the SQLSTATE
        if (type == isc_arg_number) ++parameter;
        copy.push_back(item[1]);
        item += 2;
        break;
    }
  }
  copy.push_back(isc_arg_end);
  return copy;
}

}  // namespace

std::string StatusMessage(const ISC_STATUS* vector, std::uint32_t textCodePage) {
  // The engine writes names and values from the database into its texts
  // as the connection carries them (bytes of the ANSI code page, or of the
  // connection's character set when it has one), file names in UTF-8: the
  // arguments are made UTF-8 each before the lines are put together.
  std::deque<std::string> texts;
  const std::vector<ISC_STATUS> utf8 = WithUtf8Arguments(vector, textCodePage, texts);
  std::string text;
  char line[1024];
  const ISC_STATUS* cursor = utf8.data();
  while (fb_interpret(line, sizeof line, &cursor) > 0) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (text.empty()) return "Unknown database error";
  return text;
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
