// socketclient's command line: options, the command and its arguments.
// ParseOptions raises EUsage with a message for a line it cannot use.
// Value types; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ResultWriter.h"

namespace ss::socketclient {

// Exit codes scripts can test.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;      // the server refused, or the statement or method failed
inline constexpr int kExitUsage = 2;       // the command line is wrong
inline constexpr int kExitConnection = 3;  // the server cannot be reached, or the connection broke

inline constexpr std::uint16_t kDefaultPort = 211;
inline constexpr std::int32_t kDefaultPageRows = 5000;

class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TOptions {
  std::string Host = "localhost";
  std::uint16_t Port = kDefaultPort;
  std::chrono::milliseconds Timeout{300'000};
  TFormat Format = TFormat::Table;
  int Slot = 0;  // 0: openqry/opvd, 1..6: openqry1..6/opvd1..6
  std::int32_t PageRows = kDefaultPageRows;
  std::string InterceptGUID;  // the data interceptor's class id text; empty for none
  std::string KeyFile;        // the interceptor's key file; empty for its own setting
  bool Help = false;
  std::string Command;            // servers, query, exec, call, set
  std::vector<std::string> Args;  // the command's arguments
};

TOptions ParseOptions(const std::vector<std::string>& arguments);

extern const char* const kUsageText;

}  // namespace ss::socketclient
