/*
 * Carries out the socketclient commands. RunCommand builds the connection options, starts the
 * object runtime only when an interceptor is named, connects, and reports a failed connect in
 * errno-style words before dispatching on the command name. A query pages through GetRecords into
 * a result writer while a progress line is kept on standard error. A call passes every argument by
 * reference and then prints the result and each changed argument through PrintValue. Failures that
 * escape a command become exit codes in RunCommand's catch clauses.
 */
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "ResultWriter.h"
#include "appserver/packet/DataPacket.h"
#include "client/AppServer.h"
#include "client/Connection.h"
#include "platform/comrt/Apartment.h"
#include "platform/com/OleAuto.h"
#include "platform/net/SocketError.h"

namespace ss::socketclient {

using namespace com;
using appserver::packet::TDataPacketReader;
using appserver::packet::TPacketBytes;
using appserver::packet::TPacketValue;

namespace {

// The object runtime on this thread while it lives, when wanted.
using TRuntime = com::TApartmentScope;

// After this long a fetch shows its running row count, then at most this often.
constexpr std::chrono::seconds kProgressAfter{1};
constexpr std::chrono::milliseconds kProgressEvery{250};

// "12500 rows, 41000 rows/s" on one line of standard error, rewritten in
// place while the fetch goes on and wiped at its end.
class TProgress {
 public:
  // When disabled, Rows does nothing and the destructor writes nothing, because the width stays 0.
  TProgress(std::ostream& err, bool enabled) : FErr(err), FEnabled(enabled) {}
  void Rows(std::size_t rows) {
    if (!FEnabled) return;
    const auto now = std::chrono::steady_clock::now();
    // FShownAt starts at the clock's epoch, so the first call after kProgressAfter shows at once.
    // Calls at 0.4 s are skipped; the first line comes at 1.1 s and the next at 1.35 s at the
    // earliest.
    if (now - FStart < kProgressAfter || now - FShownAt < kProgressEvery) return;
    // At least one second has passed here, so the division is never by zero.
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    const std::string line = std::to_string(rows) + " rows, " +
                             std::to_string(static_cast<long long>(static_cast<double>(rows) / seconds)) + " rows/s";
    // Pads to the widest line written so far, so a shorter line covers what is left of a longer
    // one: after 30 characters, a 28-character line gets 2 spaces.
    FErr << '\r' << line << std::string(FWidth > line.size() ? FWidth - line.size() : 0, ' ') << std::flush;
    FWidth = std::max(FWidth, line.size());
    FShownAt = now;
  }
  ~TProgress() {
    if (FWidth > 0) FErr << '\r' << std::string(FWidth, ' ') << '\r' << std::flush;
  }

 private:
  std::ostream& FErr;
  const bool FEnabled;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point FShownAt{};
  std::size_t FWidth = 0;
};

// Why the server could not run a statement: the database's message, its
// lines after the first indented under it.
void PrintStatementFailure(const client::TAppServer& server, const std::string& operation, const char* what,
                           std::ostream& err) {
  std::optional<std::string> reason;
  // Connection errors are rethrown so RunCommand reports them as connection failures; other EError
  // cases leave the reason empty.
  try {
    reason = server.LastError(operation);
  } catch (const ESocketConnectionError&) {
    throw;
  } catch (const EError&) {
    // The reason is a help, not the answer: the failure is reported anyway.
  }
  if (!reason || reason->empty()) {
    err << "socketclient: the server could not run the " << what << " (" << operation << " answered false)\n";
    return;
  }
  std::string text;
  // Indents continuation lines: "a\nb" becomes "a\n  b".
  for (char c : *reason) text += c == '\n' ? std::string("\n  ") : std::string(1, c);
  err << "socketclient: the server could not run the " << what << ": " << text << '\n';
  // Only this exact message adds the hint about exec.
  if (*reason == "Cursor not returned from Query")
    err << "socketclient: the statement returns no rows and has been carried out; use exec for such statements\n";
}

int RunServers(client::TConnection& connection, std::ostream& out) {
  auto list = [&](const char* title, const std::vector<std::string>& names) {
    out << title << ":\n";
    if (names.empty()) out << "  (none)\n";
    for (const std::string& name : names) out << "  " << name << '\n';
  };
  list("Application servers", connection.AppServerList());
  list("Server list", connection.ServerList());
  return kExitOk;
}

int RunQuery(client::TConnection& connection, const TOptions& options, std::ostream& out, std::ostream& err,
             bool progress) {
  const client::TAppServer server = client::TAppServer::Create(connection);
  // Args[0] is the statement text; a false answer is explained under the slot's operation name.
  if (!server.OpenQuery(options.Slot, options.Args[0])) {
    PrintStatementFailure(server, client::TAppServer::SlotOperation(options.Slot), "query", err);
    return kExitFailed;
  }
  const std::string provider = client::TAppServer::SlotProvider(options.Slot);
  std::unique_ptr<IResultWriter> writer = MakeResultWriter(options.Format, out);
  TProgress shown(err, progress);
  std::size_t total = 0;
  // Metadata is asked for on the first page only, and the writer's Begin takes its fields from
  // that page; later pages use 0.
  std::int32_t getOptions = appserver::packet::kGetMetadata;
  std::vector<TPacketValue> row;
  // Only EndOfData ends the loop; the row vector is reused for each row.
  for (bool first = true;; first = false) {
    std::int32_t recsOut = 0;
    const TVariant packet = server.GetRecords(provider, options.PageRows, getOptions, recsOut);
    const TPacketBytes bytes(packet, "Invalid data packet");
    TDataPacketReader reader(bytes.Bytes(), appserver::packet::TPacketKind::Data);
    if (first) writer->Begin(reader.Fields());
    while (reader.NextRow(row)) {
      writer->Row(row);
      ++total;
    }
    // Progress is updated once per page, not once per row.
    shown.Rows(total);
    if (reader.EndOfData()) break;
    getOptions = 0;
  }
  writer->End();
  return kExitOk;
}

int RunExec(client::TConnection& connection, const TOptions& options, std::ostream& out, std::ostream& err) {
  const client::TAppServer server = client::TAppServer::Create(connection);
  if (!server.Exec(options.Args[0])) {
    PrintStatementFailure(server, "queryExec", "statement", err);
    return kExitFailed;
  }
  out << "OK\n";
  return kExitOk;
}

// An argument of call: a number, true, false, null, or text (s: forces text).
TVariant ArgumentValue(const std::string& text) {
  // The order matters: "s:42" becomes the text "42" and "s:true" the text "true".
  if (text.rfind("s:", 0) == 0) return TVariant::FromUtf8(text.substr(2));
  if (text == "true") return TVariant(true);
  if (text == "false") return TVariant(false);
  if (text == "null") return TVariant::Null();
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::int64_t integer = 0;
  // "-7" becomes a 32-bit integer and "3000000000" a VT_I8. A number outside the 64-bit range
  // fails here and is read as a double instead.
  if (auto r = std::from_chars(begin, end, integer); r.ec == std::errc() && r.ptr == end) {
    if (integer >= INT32_MIN && integer <= INT32_MAX) return TVariant(static_cast<std::int32_t>(integer));
    TVariant wide;
    wide.vt = VT_I8;
    wide.llVal = integer;
    return wide;
  }
  double real = 0;
  // The emptiness check keeps "" out of the double branch, so it ends up as empty text.
  if (auto r = std::from_chars(begin, end, real); r.ec == std::errc() && r.ptr == end && !text.empty())
    return TVariant(real);
  return TVariant::FromUtf8(text);
}

// Empty values print nothing, not even a newline. Byte arrays holding a data packet that begins
// "SSDP" print as a table; other byte arrays print as "\x" and lowercase hex, so {0x0A, 0xFF}
// prints "\x0aff". Other one-dimensional arrays print one element per line, recursively.
void PrintValue(const VARIANT& value, std::ostream& out) {
  if (value.vt == VT_EMPTY) return;
  if (value.vt == VT_NULL) {
    out << "NULL\n";
    return;
  }
  if (value.vt == (VT_ARRAY | VT_UI1)) {
    const TPacketBytes bytes(value, "Invalid data packet");
    if (bytes.Bytes().substr(0, 4) == "SSDP") {
      TDataPacketReader reader(bytes.Bytes());
      if (reader.Kind() == appserver::packet::TPacketKind::Data) {
        std::unique_ptr<IResultWriter> writer = MakeResultWriter(TFormat::Table, out);
        writer->Begin(reader.Fields());
        std::vector<TPacketValue> row;
        while (reader.NextRow(row)) writer->Row(row);
        writer->End();
        return;
      }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex = "\\x";
    for (unsigned char byte : bytes.Bytes()) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0xF];
    }
    out << hex << '\n';
    return;
  }
  if ((value.vt & VT_ARRAY) != 0) {
    SAFEARRAY* array = value.parray;
    LONG low = 0;
    LONG high = -1;
    if (SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetLBound(array, 1, &low)) &&
        SUCCEEDED(SafeArrayGetUBound(array, 1, &high))) {
      for (LONG i = low; i <= high; ++i) {
        TVariant element;
        if (value.vt == (VT_ARRAY | VT_VARIANT)) {
          OleCheck(SafeArrayGetElement(array, &i, &element));
        } else {
          // For typed arrays the element type is set and the raw element is copied into the
          // union's storage.
          element.vt = value.vt & VT_TYPEMASK;
          OleCheck(SafeArrayGetElement(array, &i, &element.llVal));
        }
        PrintValue(element, out);
      }
      return;
    }
  }
  if (value.vt == VT_BOOL) {
    out << (value.boolVal ? "true" : "false") << '\n';
    return;
  }
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
    out << "(object)\n";
    return;
  }
  // Multi-dimensional arrays, or arrays whose bounds cannot be read, also reach this generic text
  // conversion.
  out << TVariant(value).ToUtf8() << '\n';
}

// "socketclient: No order 7 in the book (0x80040200)": the failure's text
// and its code, as the method or the object runtime gave them.
void PrintFailure(const std::string& text, HRESULT code, std::ostream& err) {
  // "0x" plus eight hex digits and the terminator fit in 16 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  err << "socketclient: " << text << " (" << hex << ")\n";
}

void PrintCallFailure(const client::TInvokeResult& result, std::ostream& err) {
  const bool raised = result.Result == DISP_E_EXCEPTION;
  // A method that raised an exception gives its own scode and description; otherwise the system's
  // message for Result is used.
  const HRESULT code = raised && result.Scode != 0 ? result.Scode : result.Result;
  PrintFailure(raised && !result.Description.empty() ? result.Description : SystemMessage(code), code, err);
}

bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  // Arrays and objects always count as changed, so they are always printed; other values must
  // match in type and in text form.
  if ((a.vt & VT_ARRAY) != 0 || a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN) return false;
  return TVariant(a).ToUtf8() == TVariant(b).ToUtf8();
}

// Every argument travels by reference, as a script passes its variables;
// the result is printed, then each argument the method changed, its lines
// marked "&N: " (N counting the arguments from 1).
int RunCall(client::TConnection& connection, const TOptions& options, std::ostream& out, std::ostream& err) {
  client::TObject object = connection.Create(options.Args[0]);
  std::vector<TVariant> sent;
  for (std::size_t i = 2; i < options.Args.size(); ++i) sent.push_back(ArgumentValue(options.Args[i]));
  // A copy, so the values sent survive for comparison once the method has changed the referenced
  // ones.
  std::vector<TVariant> values = sent;
  std::vector<client::TArg> args;
  // The references point into values, which must not grow or reallocate after this.
  for (TVariant& value : values) args.emplace_back(client::TRef(value, true));
  // Without arguments the name may be a property's as well as a method's.
  const WORD flags = args.empty() ? DISPATCH_METHOD | DISPATCH_PROPERTYGET : DISPATCH_METHOD;
  const client::TInvokeResult result = object.Invoke(object.DispIdOf(options.Args[1]), flags, args);
  if (FAILED(result.Result)) {
    PrintCallFailure(result, err);
    return kExitFailed;
  }
  PrintValue(result.Value, out);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (SameValue(values[i], sent[i])) continue;
    std::ostringstream shown;
    PrintValue(values[i], shown);
    std::istringstream lines(shown.str());
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
      out << '&' << (i + 1) << ": " << line << '\n';
      any = true;
    }
    // A changed argument that prints nothing, such as an empty value, still gets an "&N:" line.
    if (!any) out << '&' << (i + 1) << ":\n";
  }
  return kExitOk;
}

// Writes one property of a new object.
int RunSet(client::TConnection& connection, const TOptions& options, std::ostream& err) {
  client::TObject object = connection.Create(options.Args[0]);
  // Args[2] is read like a call argument, so "5" is sent as an integer and "s:5" as text.
  const client::TInvokeResult result =
      object.Invoke(object.DispIdOf(options.Args[1]), DISPATCH_PROPERTYPUT, {ArgumentValue(options.Args[2])}, false);
  if (FAILED(result.Result)) {
    PrintCallFailure(result, err);
    return kExitFailed;
  }
  return kExitOk;
}

// The failure to reach a server in the words of the system's own tools:
// "cannot connect to db1:211: connection refused".
std::string ConnectFailure(const TOptions& options, const net::ESocketError& error) {
  int errnoValue = 0;
  std::string reason;
  // Known socket codes take strerror's text with a lowercase first letter, so "Connection refused"
  // becomes "connection refused". Name-lookup codes get their own words.
  switch (error.ErrorCode()) {
    case net::WSAECONNREFUSED: errnoValue = ECONNREFUSED; break;
    case net::WSAETIMEDOUT: errnoValue = ETIMEDOUT; break;
    case net::WSAENETUNREACH: errnoValue = ENETUNREACH; break;
    case net::WSAEHOSTUNREACH: errnoValue = EHOSTUNREACH; break;
    case net::WSAEHOSTDOWN: errnoValue = EHOSTDOWN; break;
    case net::WSAENETDOWN: errnoValue = ENETDOWN; break;
    case net::WSAEADDRNOTAVAIL: errnoValue = EADDRNOTAVAIL; break;
    case net::WSAEACCES: errnoValue = EACCES; break;
    case net::WSAHOST_NOT_FOUND: reason = "unknown host"; break;
    case net::WSANO_DATA: reason = "the host has no address"; break;
    case net::WSATRY_AGAIN: reason = "temporary failure in name resolution"; break;
    default: reason = error.what(); break;  // the system's own text, whole
  }
  if (errnoValue != 0) {
    reason = std::strerror(errnoValue);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  // Hosts containing ':' are bracketed: host "::1" on port 211 gives "[::1]:211".
  const bool ipv6 = options.Host.find(':') != std::string::npos;
  return "cannot connect to " + (ipv6 ? "[" + options.Host + "]" : options.Host) + ":" +
         std::to_string(options.Port) + ": " + reason;
}

}  // namespace

int RunCommand(const TOptions& options, std::ostream& out, std::ostream& err, bool progress) {
  try {
    client::TConnectOptions connect;
    connect.ReplyTimeout = options.Timeout;
    connect.InterceptGUID = options.InterceptGUID;
    connect.KeyFile = options.KeyFile;
    // An interceptor is made through the object runtime, on this thread.
    TRuntime runtime(!options.InterceptGUID.empty());
    std::optional<client::TConnection> connection;
    try {
      connection.emplace(options.Host, options.Port, connect);
    } catch (const net::ESocketError& error) {
      err << "socketclient: " << ConnectFailure(options, error) << '\n';
      return kExitConnection;
    }
    if (options.Command == "servers") return RunServers(*connection, out);
    if (options.Command == "query") return RunQuery(*connection, options, out, err, progress);
    if (options.Command == "exec") return RunExec(*connection, options, out, err);
    if (options.Command == "call") return RunCall(*connection, options, out, err);
    if (options.Command == "set") return RunSet(*connection, options, err);
    // An unknown command is reported only after a connection has been made.
    err << "socketclient: unknown command '" << options.Command << "'\n";
    return kExitUsage;
  } catch (const ESocketConnectionError& error) {
    err << "socketclient: " << error.what() << '\n';
    return kExitConnection;
  } catch (const net::ESocketError& error) {
    err << "socketclient: " << error.what() << '\n';
    return kExitConnection;
  } catch (const EOleSysError& error) {
    PrintFailure(error.what(), error.ErrorCode(), err);
    return kExitFailed;
  } catch (const std::exception& error) {
    err << "socketclient: " << error.what() << '\n';
    return kExitFailed;
  }
}

}  // namespace ss::socketclient
