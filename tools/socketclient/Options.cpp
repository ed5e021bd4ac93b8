/*
 * Turns the words after the program name into a TOptions. ParseOptions walks the words itself,
 * keeping positional words and handing each word that begins with a dash to getopt_long one call
 * at a time, so options may come before, between or after the command's arguments. Apply checks
 * and stores each option's value. After the walk it checks the command name and its argument
 * count. Every problem is thrown as EUsage with the message the user sees, and getopt's global
 * state is reset first, so each call starts afresh.
 */
#include "Options.h"

#include <getopt.h>

#include <charconv>

namespace ss::socketclient {

const char* const kUsageText =
    "usage: socketclient [OPTION...] COMMAND [ARGUMENT...]\n"
    "\n"
    "Commands:\n"
    "  servers                      list the server's application servers and its server list\n"
    "  query SQL                    run a SELECT on a query slot and print its rows\n"
    "  exec SQL                     run a statement that returns no rows\n"
    "  call PROGID NAME [ARG...]    create an object and call one of its methods (without\n"
    "                               arguments, NAME may also be a property, which is read)\n"
    "  set PROGID NAME VALUE        create an object and write one of its properties\n"
    "\n"
    "An argument or value that reads as a number, true, false or null is passed as one,\n"
    "anything else as text (s:TEXT always as text). call prints the result, then each\n"
    "argument the method changed (arguments pass by reference) as \"&N: VALUE\", N counting\n"
    "the arguments from 1. A failed call prints the error's description and its code:\n"
    "  socketclient: No order 7 in the book (0x80040200)\n"
    "\n"
    "Options (anywhere on the line; --name=value works too):\n"
    "      --host HOST        the server's host name or address (default localhost)\n"
    "  -p, --port PORT        the server's port (default 211)\n"
    "  -t, --timeout SECONDS  longest wait for each reply (default 300; 0 waits as long as it takes)\n"
    "  -f, --format FORMAT    how query prints rows: table (default), csv or json\n"
    "  -s, --slot N           the query slot: 0 (openqry, provider opvd; default) to 6 (openqry6, opvd6)\n"
    "      --page ROWS        rows fetched per data packet (default 5000)\n"
    "      --intercept GUID   the data interceptor the server's port uses (its class id or ProgID)\n"
    "      --key-file PATH    the interceptor's key file (the secure interceptor's pre-shared key)\n"
    "  -h, --help             show this text\n"
    "      --                 ends the options (for SQL that begins with a dash)\n"
    "\n"
    "A failed query or exec prints the database's message. On a terminal, a long\n"
    "fetch shows the rows read so far and the rate on standard error.\n"
    "\n"
    "Exit codes: 0 done, 1 the server or the statement failed, 2 wrong command line,\n"
    "3 no connection to the server.\n";

namespace {

// The whole text must be a decimal integer within [low, high]. from_chars takes no leading spaces
// or '+', and a trailing rest such as "80x" leaves ptr short of the end; a value past long long
// sets an error code. All of these throw, as does a value out of range. For example "--port 70000"
// gives "--port needs a number from 1 to 65535, not '70000'".
long long Number(const std::string& option, const std::string& text, long long low, long long high) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
    throw EUsage(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                 text + "'");
  return value;
}

// Codes for the options that have no short letter; they start at 1000 so they cannot equal a
// letter's char value.
enum : int { kOptHost = 1000, kOptPage, kOptIntercept, kOptKeyFile };

// getopt_long reads this table up to the all-null entry. Each long option that has a short letter
// returns that letter, so Apply handles both spellings in one case.
const option kLongOptions[] = {
    {"host", required_argument, nullptr, kOptHost}, {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, 't'},   {"format", required_argument, nullptr, 'f'},
    {"slot", required_argument, nullptr, 's'},      {"page", required_argument, nullptr, kOptPage},
    {"intercept", required_argument, nullptr, kOptIntercept}, {"key-file", required_argument, nullptr, kOptKeyFile},
    {"help", no_argument, nullptr, 'h'},            {nullptr, 0, nullptr, 0},
};
// '+': stop at the first word that is no option, so that the loop below
// decides what is an argument; ':': a missing value is reported as ':'.
constexpr const char* kShortOptions = "+:p:t:f:s:h";

// Words that are arguments although they begin with a dash: a lone dash and
// negative numbers ("-5", "-.5").
bool IsArgument(const char* word) {
  // A lone "-" counts as an argument, and so does an empty word. "--" and "-x" fall through to the
  // digit test and are options, while "-5" and "-.5" are arguments.
  if (word[0] != '-' || word[1] == '\0') return true;
  return (word[1] >= '0' && word[1] <= '9') || word[1] == '.';
}

// getopt keeps its place between calls: a scan of an empty line with
// optind 0 starts it afresh.
void ResetGetopt() {
  // getopt_long takes non-const char pointers, so the name is a writable array rather than a
  // literal.
  char name[] = "socketclient";
  char* none[] = {name, nullptr};
  ::optind = 0;
  ::getopt_long(1, none, kShortOptions, kLongOptions, nullptr);
}

// The option's name as the user wrote it, for messages.
std::string OptionName(int code) {
  // A code that has a long option is named by it, even when the user typed the short letter: 'p'
  // gives "--port". A code not in the table, such as 'x' from optopt, gives "-x".
  for (const option& entry : kLongOptions)
    if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
  return std::string("-") + static_cast<char>(code);
}

void Apply(TOptions& options, int code, const std::string& value) {
  const std::string name = OptionName(code);
  switch (code) {
    case kOptHost:
      if (value.empty()) throw EUsage("--host needs a host name or address");
      options.Host = value;
      break;
    // The range 1..65535 keeps the cast to 16 bits from wrapping.
    case 'p': options.Port = static_cast<std::uint16_t>(Number(name, value, 1, 65535)); break;
    // Seconds from 0 to one day (86400) are stored in the millisecond field; 0 passes the check.
    case 't': options.Timeout = std::chrono::seconds(Number(name, value, 0, 24 * 60 * 60)); break;
    case 'f':
      if (value == "table") {
        options.Format = TFormat::Table;
      } else if (value == "csv") {
        options.Format = TFormat::Csv;
      } else if (value == "json") {
        options.Format = TFormat::Json;
      } else {
        throw EUsage(name + " is table, csv or json, not '" + value + "'");
      }
      break;
    case 's': options.Slot = static_cast<int>(Number(name, value, 0, 6)); break;
    case kOptPage: options.PageRows = static_cast<std::int32_t>(Number(name, value, 1, 1'000'000)); break;
    case kOptIntercept:
      if (value.empty()) throw EUsage("--intercept needs a class id");
      options.InterceptGUID = value;
      break;
    case kOptKeyFile:
      if (value.empty()) throw EUsage("--key-file needs a path");
      options.KeyFile = value;
      break;
    case 'h': options.Help = true; break;
    // '?' and ':' are handled before Apply is called, so no other code arrives here.
    default: break;
  }
}

}  // namespace

TOptions ParseOptions(const std::vector<std::string>& arguments) {
  TOptions options;
  // getopt starts reading at argv[1], so a program name goes first. argv holds pointers into these
  // strings, so words must stay unchanged while getopt runs, and the list ends with the null
  // pointer getopt expects.
  std::vector<std::string> words{"socketclient"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::vector<std::string> positional;
  ResetGetopt();
  ::opterr = 0;  // our own messages
  ::optind = 1;
  while (true) {
    if (::optind >= argc) break;
    // While getopt is inside a group of short options such as "-ph", optind still points at that
    // word. The next pass sees the same word again, and getopt_long carries on with its next
    // letter.
    const char* word = argv[static_cast<std::size_t>(::optind)];
    if (IsArgument(word)) {
      positional.emplace_back(word);
      ++::optind;
      continue;
    }
    // After "--" every remaining word is positional, even one that begins with a dash, e.g. query
    // -- "-1".
    if (std::string_view(word) == "--") {
      for (int i = ::optind + 1; i < argc; ++i) positional.emplace_back(argv[static_cast<std::size_t>(i)]);
      break;
    }
    // With '+' set and the word known to be an option, getopt_long consumes the option. For one
    // that takes a value, it also consumes either the rest of the word ("-p80", "--port=80") or
    // the next word ("-p 80").
    const int code = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (code == -1) continue;
    if (code == '?' || code == ':') {
      // getopt has moved past the word it complains about (or is inside a
      // group of short options, which optopt then names).
      const std::string seen = ::optopt != 0 ? OptionName(::optopt)
                                             : std::string(word).substr(0, std::string(word).find('='));
      // Example: "--colour=red" gives "unknown option --colour", and "--host" as the last word
      // gives "--host needs a value".
      if (code == ':') throw EUsage(seen + " needs a value");
      throw EUsage("unknown option " + seen);
    }
    // Options without a value, such as --help, leave optarg null, which becomes an empty value.
    Apply(options, code, ::optarg != nullptr ? ::optarg : "");
  }
  // Help skips every later check, so "--help" works with any command or none.
  if (options.Help) return options;
  // An interceptor without a key file is allowed; only the reverse is refused.
  if (!options.KeyFile.empty() && options.InterceptGUID.empty()) throw EUsage("--key-file needs --intercept");
  if (positional.empty()) throw EUsage("no command given");
  // The first positional word is the command and the rest are its arguments. They are counted per
  // command: servers takes none, query and exec one, call two or more, and set exactly three.
  options.Command = positional.front();
  options.Args.assign(positional.begin() + 1, positional.end());
  const std::size_t count = options.Args.size();
  if (options.Command == "servers") {
    if (count != 0) throw EUsage("servers takes no arguments");
  } else if (options.Command == "query" || options.Command == "exec") {
    if (count != 1) throw EUsage(options.Command + " takes one SQL text (quote it)");
  } else if (options.Command == "call") {
    if (count < 2) throw EUsage("call needs a ProgID and a method name");
  } else if (options.Command == "set") {
    if (count != 3) throw EUsage("set needs a ProgID, a property name and a value");
  } else {
    throw EUsage("unknown command '" + options.Command + "'");
  }
  return options;
}

}  // namespace ss::socketclient
