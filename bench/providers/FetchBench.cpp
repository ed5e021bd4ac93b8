// The fetch benchmark: the rows of one SELECT read by a client through the
// socket server (openqry, then AS_GetRecords in data packets, each row's
// six values read from the packet) against the same SELECT read directly
// with the database client library (from a database server over TCP, or
// from the embedded engine; each row's values read from the message
// buffer), in the same run. Prints the ratio of rows per second at the end
// (target: >= 1.0). run-fetch-bench.sh sets everything up; see the comments
// there.
//
// Environment:
//   SS_BENCH_SERVERS       socket servers on 127.0.0.1 (bench_providers_host), as
//                          NAME=PORT,NAME=PORT...; or SS_BENCH_SERVER_PORT for one
//   SS_BENCH_PAGES         rows per AS_GetRecords call, comma-separated (default 5000)
//   SS_BENCH_DIRECT_DB     the database read directly (inet://127.0.0.1:3050//path, or a file)
//   SS_BENCH_DIRECT_NAME   how the direct run is named ("encrypted", "plain")
//   SS_BENCH_DIRECT_CONFIG a client setting for the direct run ("WireCrypt=Disabled")
//   SS_BENCH_USER, SS_BENCH_PASSWORD  the database server's benchmark user
//   SS_BENCH_INTERCEPT     the data interceptor the socket server's port uses (class id)
//   SS_BENCH_KEY_FILE      the interceptor's key file
//
// Set-up modes (no benchmark is run):
//   --make-database PATH ROWS GRANTEE   a new database with the table BENCH
//   --add-user SECURITY_DATABASE USER (password from SS_BENCH_PASSWORD)
//   --drop-user SECURITY_DATABASE USER
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <firebird/Interface.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLQuery.h"
#include "appserver/db/SiteDatabase.h"
#include "client/Connection.h"
#include "platform/comrt/Apartment.h"
#include "protocol/AppServerName.h"

namespace {

using namespace ss;
using appserver::packet::TDataPacketReader;
using appserver::packet::TPacketBytes;
using appserver::packet::TPacketValue;

constexpr const char* kSelect = "SELECT ID, NAME, CODE, V, TS, AMOUNT FROM BENCH";
constexpr const char* kPasswordCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// What a reader does with each row: every value is looked at.
struct TChecksum {
  std::uint64_t Sum = 0;
  void Add(std::uint64_t value) { Sum = Sum * 31 + value; }
};

// ---- set-up ------------------------------------------------------------------

void RunStatement(appserver::TSQLConnection& connection, const std::string& sql) {
  appserver::TSQLQuery query(connection);
  query.SetSQL(sql);
  query.ExecSQL();
}

int MakeDatabase(const std::string& path, long rows, const std::string& grantee) {
  appserver::CreateDatabaseFile(path);
  appserver::TSQLConnection connection;
  connection.Params() = appserver::TConnectionParams::Site(path, "SYSDBA", "");
  RunStatement(connection,
               "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE VARCHAR(80), "
               "V DOUBLE PRECISION, TS TIMESTAMP, AMOUNT NUMERIC(15,2))");
  // Rows of about 140 bytes: two texts of about 35 and 75 characters.
  RunStatement(connection,
               "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
                   ") DO BEGIN INSERT INTO BENCH VALUES (:I, 'Customer ' || :I || ' of the north-east region', "
                   "'ORD-' || :I || '-abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                   ":I * 1.25, DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), :I * 0.01); "
                   "I = I + 1; END END");
  if (!grantee.empty()) RunStatement(connection, "GRANT SELECT ON BENCH TO USER " + grantee);
  connection.Close();
  return 0;
}

// Adds or drops a user in a database server's security database, through
// the embedded engine (the server must not be running).
int ChangeUser(const std::string& securityDatabase, const std::string& sql) {
  appserver::TSQLConnection connection;
  connection.Params() = appserver::TConnectionParams::Site(securityDatabase, "SYSDBA", "");
  connection.Params().SetValue("RoleName", "");
  RunStatement(connection, sql);
  connection.Close();
  return 0;
}

// ---- the direct run: the client library over TCP -------------------------------

void BM_DirectFetch(benchmark::State& state, std::string database, std::string config) {
  using namespace Firebird;
  IMaster* master = fb_get_master_interface();
  ThrowStatusWrapper status(master->getStatus());
  IUtil* util = master->getUtilInterface();
  IAttachment* attachment = nullptr;
  try {
    IXpbBuilder* dpb = util->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, Env("SS_BENCH_USER").c_str());
    dpb->insertString(&status, isc_dpb_password, Env("SS_BENCH_PASSWORD").c_str());
    dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
    if (!config.empty()) dpb->insertString(&status, isc_dpb_config, config.c_str());
    attachment = master->getDispatcher()->attachDatabase(&status, database.c_str(), dpb->getBufferLength(&status),
                                                         dpb->getBuffer(&status));
    dpb->dispose();
    std::int64_t rows = 0;
    for (auto _ : state) {
      ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
      IResultSet* cursor =
          attachment->openCursor(&status, transaction, 0, kSelect, 3, nullptr, nullptr, nullptr, nullptr, 0);
      IMessageMetadata* meta = cursor->getMetadata(&status);
      std::vector<unsigned char> buffer(meta->getMessageLength(&status));
      unsigned offsets[6];
      unsigned nulls[6];
      for (unsigned i = 0; i < 6; ++i) {
        offsets[i] = meta->getOffset(&status, i);
        nulls[i] = meta->getNullOffset(&status, i);
      }
      TChecksum sum;
      while (cursor->fetchNext(&status, buffer.data()) == IStatus::RESULT_OK) {
        auto at = [&](unsigned i) { return buffer.data() + offsets[i]; };
        for (unsigned i = 0; i < 6; ++i) sum.Add(*reinterpret_cast<short*>(buffer.data() + nulls[i]));
        std::int32_t id;
        std::memcpy(&id, at(0), 4);
        sum.Add(static_cast<std::uint64_t>(id));
        for (unsigned text : {1u, 2u}) {
          std::uint16_t length;
          std::memcpy(&length, at(text), 2);
          sum.Add(length + static_cast<unsigned char>(at(text)[2 + length / 2]));
        }
        double v;
        std::memcpy(&v, at(3), 8);
        sum.Add(static_cast<std::uint64_t>(v));
        std::uint32_t stamp[2];
        std::memcpy(stamp, at(4), 8);
        sum.Add(stamp[0] + stamp[1]);
        std::int64_t amount;
        std::memcpy(&amount, at(5), 8);
        sum.Add(static_cast<std::uint64_t>(amount));
        ++rows;
      }
      benchmark::DoNotOptimize(sum.Sum);
      cursor->close(&status);
      meta->release();
      transaction->commit(&status);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    attachment->detach(&status);
  } catch (const FbException& error) {
    char text[1024];
    util->formatStatus(text, sizeof text, error.getStatus());
    state.SkipWithError(text);
  }
}

// ---- the run through the socket server ------------------------------------------

// Bytes this process's connections to 127.0.0.1:port have sent and received
// so far, as the kernel counts them (TCP_INFO): the bytes on the wire.
std::uint64_t WireBytes(int port) {
  std::uint64_t bytes = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port) {
      continue;
    }
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) bytes += info.tcpi_bytes_acked + info.tcpi_bytes_received;
  }
  ::closedir(folder);
  return bytes;
}

void BM_ServerFetch(benchmark::State& state, int port) {
  const auto page = static_cast<std::int32_t>(state.range(0));
  try {
    client::TConnectOptions options;
    options.ReplyTimeout = std::chrono::minutes(10);
    options.InterceptGUID = Env("SS_BENCH_INTERCEPT");
    options.KeyFile = Env("SS_BENCH_KEY_FILE");
    client::TConnection connection("127.0.0.1", static_cast<std::uint16_t>(port), options);
    client::TObject layer = connection.Create(protocol::kAppServerProgId);
    std::int64_t rows = 0;
    std::int64_t bytes = 0;
    std::vector<TPacketValue> row;
    const std::uint64_t wireBefore = WireBytes(port);
    for (auto _ : state) {
      if (!layer.Call("openqry", {kSelect}).ToBool()) {
        state.SkipWithError("openqry answered false");
        break;
      }
      TChecksum sum;
      for (bool end = false; !end;) {
        com::TVariant recsOut(std::int32_t{0});
        com::TVariant params;
        com::TVariant ownerData;
        const com::TVariant packet =
            layer.Call("AS_GetRecords", {"opvd", page, client::TRef(recsOut), 0, u"", client::TRef(params, true),
                                         client::TRef(ownerData, true)});
        const TPacketBytes data(packet, "Invalid data packet");
        bytes += static_cast<std::int64_t>(data.Bytes().size());
        TDataPacketReader reader(data.Bytes());
        while (reader.NextRow(row)) {
          for (const TPacketValue& value : row) sum.Add(value.IsNull ? 1 : 0);
          sum.Add(static_cast<std::uint64_t>(row[0].Integer));
          for (std::size_t text : {1u, 2u})
            sum.Add(row[text].Bytes.size() + static_cast<unsigned char>(row[text].Bytes[row[text].Bytes.size() / 2]));
          sum.Add(static_cast<std::uint64_t>(row[3].Real));
          sum.Add(static_cast<std::uint64_t>(row[4].Days) + row[4].Ticks);
          sum.Add(static_cast<std::uint64_t>(row[5].Integer));
          ++rows;
        }
        end = reader.EndOfData();
      }
      benchmark::DoNotOptimize(sum.Sum);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    state.counters["bytes/row"] = rows > 0 ? static_cast<double>(bytes) / static_cast<double>(rows) : 0;
    const double wire = static_cast<double>(WireBytes(port) - wireBefore);
    state.counters["wire bytes"] = wire / static_cast<double>(state.iterations());
    state.counters["wire bytes/row"] = rows > 0 ? wire / static_cast<double>(rows) : 0;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The object runtime on this thread while it lives, when wanted.
using TRuntime = com::TApartmentScope;

// Keeps each run's rows per second (the medians when repeated) to print the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto found = run.counters.find("rows/s");
      if (found != run.counters.end() && !run.error_occurred) RowsPerSecond[run.benchmark_name()] = found->second;
    }
  }
  std::map<std::string, double> RowsPerSecond;
};

std::vector<std::int64_t> Pages() {
  std::vector<std::int64_t> pages;
  std::stringstream list(Env("SS_BENCH_PAGES", "5000"));
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) pages.push_back(std::stoll(item));
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::strcmp(argv[1], "--make-database") == 0) return MakeDatabase(argv[2], std::atol(argv[3]), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--add-user") == 0) {
      // The password comes from the environment, never the command line.
      const std::string password = Env("SS_BENCH_PASSWORD");
      if (password.empty() || password.find_first_not_of(kPasswordCharacters) != std::string::npos) {
        std::fprintf(stderr, "bench_providers_fetch: SS_BENCH_PASSWORD must be letters and digits\n");
        return 2;
      }
      return ChangeUser(argv[2], std::string("CREATE OR ALTER USER ") + argv[3] + " PASSWORD '" + password +
                                     "' USING PLUGIN Srp");
    }
    if (argc == 4 && std::strcmp(argv[1], "--drop-user") == 0)
      return ChangeUser(argv[2], std::string("DROP USER ") + argv[3] + " USING PLUGIN Srp");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_providers_fetch: %s\n", error.what());
    return 1;
  }

  const std::string direct = Env("SS_BENCH_DIRECT_DB");
  const std::string directName = "BM_DirectFetch/" + Env("SS_BENCH_DIRECT_NAME", "direct");
  if (!direct.empty()) {
    benchmark::RegisterBenchmark(directName.c_str(), BM_DirectFetch, direct, Env("SS_BENCH_DIRECT_CONFIG"))
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // An interceptor is made through the object runtime; benchmarks run on this thread.
  const TRuntime runtime(!Env("SS_BENCH_INTERCEPT").empty());
  std::vector<std::pair<std::string, int>> servers;
  if (const std::string port = Env("SS_BENCH_SERVER_PORT"); !port.empty()) servers.emplace_back("", std::stoi(port));
  std::stringstream list(Env("SS_BENCH_SERVERS"));
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) servers.emplace_back(item.substr(0, equals), std::stoi(item.substr(equals + 1)));
  }
  for (const auto& [name, port] : servers) {
    const std::string title = name.empty() ? "BM_ServerFetch" : "BM_ServerFetch/" + name;
    auto* server = benchmark::RegisterBenchmark(title.c_str(), BM_ServerFetch, port);
    for (std::int64_t page : Pages()) server->Arg(page);
    server->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* suffix : {"_median", ""}) {
    const auto base = reporter.RowsPerSecond.find(directName + "/iterations:1/real_time" + suffix);
    if (base == reporter.RowsPerSecond.end() || base->second <= 0) continue;
    for (const auto& [name, rate] : reporter.RowsPerSecond) {
      if (name.rfind("BM_ServerFetch/", 0) != 0 || !name.ends_with(suffix)) continue;
      if (*suffix == '\0' && name.find("_m") != std::string::npos) continue;
      std::printf("%s: %.0f rows/s; %s: %.0f rows/s; ratio %.2f (target >= 1.0)\n", name.c_str(), rate,
                  base->first.c_str(), base->second, rate / base->second);
    }
    break;
  }
  benchmark::Shutdown();
  return 0;
}
