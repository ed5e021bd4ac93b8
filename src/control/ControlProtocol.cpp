/*
 * Converts between the wire format and TControlRequest. ParseRequest checks each field's JSON type
 * in turn and raises EError with the first reason found. The other functions build request and
 * reply lines, each ending in '\n'. Reply dumps are compact, so every reply stays on one line.
 */
#include "control/ControlProtocol.h"

#include "platform/base/Errors.h"

namespace ss::control {

using nlohmann::json;

TControlRequest ParseRequest(std::string_view line) {
  // Exceptions are turned off here, so malformed text gives a discarded value, which then fails
  // the object check below.
  const json request = json::parse(line.begin(), line.end(), nullptr, false);
  if (!request.is_object()) throw EError("the request is not a JSON object");
  TControlRequest parsed;
  const auto version = request.find("version");
  if (version == request.end() || !version->is_number_integer()) throw EError("the request names no version");
  parsed.Version = version->get<int>();
  // The version is checked before anything else is read, so a request of another version gets only
  // this error.
  if (parsed.Version != kProtocolVersion)
    throw EError("unsupported protocol version " + std::to_string(parsed.Version) + " (this server speaks " +
                 std::to_string(kProtocolVersion) + ")");
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) throw EError("the request names no command");
  parsed.Command = command->get<std::string>();
  // A missing "arguments" or "yes" keeps its default (an empty list, false).
  if (const auto arguments = request.find("arguments"); arguments != request.end()) {
    if (!arguments->is_array()) throw EError("the arguments are not a list");
    for (const json& argument : *arguments) {
      if (!argument.is_string()) throw EError("an argument is not a string");
      parsed.Arguments.push_back(argument.get<std::string>());
    }
  }
  if (const auto yes = request.find("yes"); yes != request.end()) {
    if (!yes->is_boolean()) throw EError("\"yes\" is not true or false");
    parsed.Yes = yes->get<bool>();
  }
  return parsed;
}

std::string RequestLine(const TControlRequest& request) {
  // "arguments" is always written, even when empty; "yes" is written only when true, since leaving
  // it out means false.
  json line = {{"version", request.Version}, {"command", request.Command}, {"arguments", request.Arguments}};
  if (request.Yes) line["yes"] = true;
  return line.dump() + "\n";
}

std::string ResultLine(const json& result) {
  // The replace handler turns invalid UTF-8 in result strings into U+FFFD instead of throwing
  // while the reply is built.
  return json{{"version", kProtocolVersion}, {"ok", true}, {"result", result}}.dump(-1, ' ', false,
                                                                                      json::error_handler_t::replace) +
         "\n";
}

std::string ErrorLine(const std::string& error, int status) {
  return json{{"version", kProtocolVersion}, {"ok", false}, {"error", error}, {"status", status}}.dump(
             -1, ' ', false, json::error_handler_t::replace) +
         "\n";
}

// Progress lines carry no version, only the position.
std::string ProgressLine(int position) { return json{{"progress", position}}.dump() + "\n"; }

}  // namespace ss::control
