#include "Options.h"

#include <charconv>

namespace ss::socketclient {

const char* const kUsageText =
    "usage: socketclient [OPTION...] COMMAND [ARGUMENT...]\n"
    "\n"
    "Commands:\n"
    "  servers                      list the server's application servers and its server list\n"
    "  query SQL                    run a SELECT on a query slot and print its rows\n"
    "  exec SQL                     run a statement that returns no rows\n"
    "  call PROGID METHOD [ARG...]  create an object and call one of its methods; an argument\n"
    "                               that reads as a number, true, false or null is passed as one,\n"
    "                               anything else as text (s:TEXT always as text)\n"
    "\n"
    "Options:\n"
    "  --host HOST        the server's host name or address (default localhost)\n"
    "  --port PORT        the server's port (default 211)\n"
    "  --timeout SECONDS  longest wait for each reply (default 300; 0 waits as long as it takes)\n"
    "  --format FORMAT    how query prints rows: table (default), csv or json\n"
    "  --slot N           the query slot: 0 (openqry, provider opvd; default) to 6 (openqry6, opvd6)\n"
    "  --page ROWS        rows fetched per data packet (default 5000)\n"
    "  --intercept GUID   the data interceptor the server's port uses (its class id or ProgID)\n"
    "  --key-file PATH    the interceptor's key file (the secure interceptor's pre-shared key)\n"
    "  --help             show this text\n"
    "  --                 ends the options (for SQL that begins with a dash)\n"
    "\n"
    "Exit codes: 0 done, 1 the server or the statement failed, 2 wrong command line,\n"
    "3 no connection to the server.\n";

namespace {

long long Number(const std::string& option, const std::string& text, long long low, long long high) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
    throw EUsage(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                 text + "'");
  return value;
}

}  // namespace

TOptions ParseOptions(const std::vector<std::string>& arguments) {
  TOptions options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument.rfind("--", 0) != 0) {
      if (!optionsEnded && argument == "-h") {
        options.Help = true;
        continue;
      }
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help") {
      options.Help = true;
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    std::string name = argument;
    std::string value;
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) throw EUsage(argument + " needs a value");
      value = arguments[++i];
    }
    if (name == "--host") {
      if (value.empty()) throw EUsage("--host needs a host name or address");
      options.Host = value;
    } else if (name == "--port") {
      options.Port = static_cast<std::uint16_t>(Number(name, value, 1, 65535));
    } else if (name == "--timeout") {
      options.Timeout = std::chrono::seconds(Number(name, value, 0, 24 * 60 * 60));
    } else if (name == "--format") {
      if (value == "table") {
        options.Format = TFormat::Table;
      } else if (value == "csv") {
        options.Format = TFormat::Csv;
      } else if (value == "json") {
        options.Format = TFormat::Json;
      } else {
        throw EUsage("--format is table, csv or json, not '" + value + "'");
      }
    } else if (name == "--slot") {
      options.Slot = static_cast<int>(Number(name, value, 0, 6));
    } else if (name == "--page") {
      options.PageRows = static_cast<std::int32_t>(Number(name, value, 1, 1'000'000));
    } else if (name == "--intercept") {
      if (value.empty()) throw EUsage("--intercept needs a class id");
      options.InterceptGUID = value;
    } else if (name == "--key-file") {
      if (value.empty()) throw EUsage("--key-file needs a path");
      options.KeyFile = value;
    } else {
      throw EUsage("unknown option " + name);
    }
  }
  if (options.Help) return options;
  if (!options.KeyFile.empty() && options.InterceptGUID.empty()) throw EUsage("--key-file needs --intercept");
  if (positional.empty()) throw EUsage("no command given");
  options.Command = positional.front();
  options.Args.assign(positional.begin() + 1, positional.end());
  const std::size_t count = options.Args.size();
  if (options.Command == "servers") {
    if (count != 0) throw EUsage("servers takes no arguments");
  } else if (options.Command == "query" || options.Command == "exec") {
    if (count != 1) throw EUsage(options.Command + " takes one SQL text (quote it)");
  } else if (options.Command == "call") {
    if (count < 2) throw EUsage("call needs a ProgID and a method name");
  } else {
    throw EUsage("unknown command '" + options.Command + "'");
  }
  return options;
}

}  // namespace ss::socketclient
