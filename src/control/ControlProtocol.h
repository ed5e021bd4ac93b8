// The control channel's protocol: what travels over the server's local
// control socket between `socketserver ctl` and the running server.
//
// One request per connection, one line of JSON (UTF-8, at most
// kMaxRequestBytes including its '\n'):
//
//   {"version":1,"command":"disconnect","arguments":["7","9"],"yes":false}
//
// "arguments" (strings) and "yes" (the answer to the server's questions)
// may be left out. The server answers with zero or more progress lines
// {"progress":N} (0 to 100; a backup or restore under way) and then one
// final line, after which it closes the connection:
//
//   {"version":1,"ok":true,"result":{...}}
//   {"version":1,"ok":false,"error":"text","status":N}
//
// status is the exit status ctl ends with (TCtlStatus). A request of
// another version is answered with the error "unsupported protocol version
// N (this server speaks 1)" and nothing else happens; versions only grow,
// and a later server keeps answering version 1.
//
// Pure functions and plain values; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ss::control {

inline constexpr int kProtocolVersion = 1;
// Longest request line, '\n' included, in bytes.
inline constexpr std::size_t kMaxRequestBytes = 4096;

// The exit status of ctl, also carried by an error reply.
enum TCtlStatus : int {
  kCtlOk = 0,           // done; healthy
  kCtlFailed = 1,       // the server refused or failed the request; not healthy
  kCtlUsage = 2,        // the command line is wrong (ctl's own)
  kCtlUnreachable = 3,  // no server answers on the control socket
  kCtlDenied = 4,       // the server refused this user
};

struct TControlRequest {
  int Version = kProtocolVersion;
  std::string Command;
  std::vector<std::string> Arguments;
  bool Yes = false;
};

// The request line (without its '\n'); raises EError with the reason for a
// line that is no such request.
TControlRequest ParseRequest(std::string_view line);
// The request as one line, '\n' included.
std::string RequestLine(const TControlRequest& request);

// Reply lines, '\n' included.
std::string ResultLine(const nlohmann::json& result);
std::string ErrorLine(const std::string& error, int status = kCtlFailed);
std::string ProgressLine(int position);

}  // namespace ss::control
