// bench_short_statements: what most clients do all day, short statements
// from many clients at once, through sockhost and straight to the database
// server, in one run. Everything on 127.0.0.1, started and stopped by the
// benchmark: a database server of the machine's installation
// (TEngineServer) holding a table of 10,000 rows, and one sockhost in front
// of it (TRemoteSiteHost; a second one with --before, an older build to
// compare with).
//
//   1. statements: C clients (1, 8 and 64 by default), each with its own
//      session, each in a loop for S seconds:
//        select  a one-row SELECT by primary key, as a client reads a
//                record: openqry, then AS_GetRecords of its provider opvd;
//        insert  an INSERT through queryExec;
//      beside the same statements from C clients attached straight to the
//      database server, each statement prepared and run in a transaction of
//      its own that is committed after it (as sockhost's slots do): the
//      SELECT once in a read-write transaction, once in a read-only one.
//      Requests per second, p50 and p99 latency, and each one's ratio to the
//      direct clients' (read-write) rate.
//   2. sessions: N objects created and released one after the other over
//      one connection, beside N bare attachments with the same parameters
//      attached and detached one after the other (one more attachment stays
//      open meanwhile, so the server keeps the database open for both).
//   3. idle: N objects held idle, beside N bare attachments held idle:
//      resident memory of sockhost, the database server and this program
//      (the bare attachments' client side) before and with them.
//
// usage: bench_short_statements [--seconds S] [--clients C,C,...]
//                               [--sessions N] [--before SOCKHOST]
//
// Needs firebird3.0-server (scripts/setup.sh) and root or the firebird
// account. On a shared machine the rates vary with the load: the load
// average is printed with them, and the columns of one row are measured one
// right after the other.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchRun.h"
#include "appserver/db/values/ConnectionParams.h"
#include "appserver/db/DatabaseCredentials.h"
#include "appserver/db/fb/FbHandles.h"
#include "client/Connection.h"
#include "protocol/AppServerName.h"
#include "support/CountArgument.h"
#include "support/EngineServer.h"
#include "support/RemoteSiteHost.h"

namespace {

using namespace ss;
using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;
using Clock = std::chrono::steady_clock;
using bench::LoadAverage;
namespace fb = appserver::fb;

constexpr const char* kProgId = protocol::kAppServerProgId;
constexpr const char* kUsage =
    "usage: bench_short_statements [--seconds S] [--clients C,C,...] [--sessions N] [--before SOCKHOST]\n";
constexpr long kRows = 10'000;

long OwnResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string SelectText(long id) { return "SELECT ID, CLIENT, V FROM BENCH WHERE ID = " + std::to_string(id); }
std::string InsertText(long id, int client) {
  return "INSERT INTO BENCH (ID, CLIENT, V) VALUES (" + std::to_string(id) + ", " + std::to_string(client) +
         ", 'row')";
}

// One client's loop: Setup once, then Request(sequence) until told to stop;
// false from Request counts as a failure.
class IClient {
 public:
  virtual ~IClient() = default;
  virtual bool Request(long sequence) = 0;
};
using TClientMaker = std::function<std::unique_ptr<IClient>(int client)>;

struct TResult {
  double PerSecond = 0;
  double P50 = 0;  // microseconds
  double P99 = 0;
  long Failures = 0;
};

TResult Measure(int clients, int seconds, const TClientMaker& make) {
  std::atomic<bool> stop{false};
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::atomic<long> failures{0};
  std::vector<std::vector<float>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::unique_ptr<IClient> client;
      try {
        client = make(c);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_short_statements: a client could not start: %s\n", error.what());
        ++failures;
      }
      ++ready;
      while (!go.load()) std::this_thread::sleep_for(1ms);
      if (!client) return;
      std::vector<float>& mine = latencies[static_cast<std::size_t>(c)];
      for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const auto start = Clock::now();
        bool ok = false;
        try {
          ok = client->Request(i);
        } catch (const std::exception& error) {
          if (failures.load() == 0) std::fprintf(stderr, "bench_short_statements: %s\n", error.what());
        }
        if (!ok) {
          ++failures;
          continue;
        }
        mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
      }
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(5ms);
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& thread : threads) thread.join();
  std::vector<float> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  TResult result;
  result.Failures = failures.load();
  if (all.empty()) return result;
  std::sort(all.begin(), all.end());
  result.PerSecond = static_cast<double>(all.size()) / elapsed;
  result.P50 = all[all.size() / 2];
  result.P99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return result;
}

// ---- through sockhost --------------------------------------------------------

class THostClient final : public IClient {
 public:
  THostClient(std::uint16_t port, bool select, int client, long idBase)
      : FConnection("127.0.0.1", port), FSelect(select), FClient(client), FIdBase(idBase) {
    FLayer = FConnection.Create(kProgId);
  }
  bool Request(long sequence) override {
    if (!FSelect)
      return FLayer.Call("queryExec", {com::TVariant::FromUtf8(InsertText(FIdBase + sequence, FClient))}).ToBool();
    const long id = (static_cast<long>(FClient) * 7919 + sequence * 13) % kRows;
    if (!FLayer.Call("openqry", {com::TVariant::FromUtf8(SelectText(id))}).ToBool()) return false;
    com::TVariant recsOut(0);
    com::TVariant params;
    com::TVariant ownerData;
    FLayer.Call("AS_GetRecords", {u"opvd", -1, client::TRef(recsOut), 0, u"", client::TRef(params, true),
                                  client::TRef(ownerData, true)});
    return recsOut.ToInt() == 1;
  }

 private:
  TConnection FConnection;
  TObject FLayer;
  bool FSelect;
  int FClient;
  long FIdBase;
};

// ---- straight to the database server ----------------------------------------

class TDirectClient final : public IClient {
 public:
  TDirectClient(const appserver::TConnectionSettings& settings, bool select, fb::TTransactionAccess access,
                int client, long idBase)
      : FSettings(settings), FSelect(select), FAccess(access), FClient(client), FIdBase(idBase) {
    FAttachment.Attach(FSettings);
  }
  bool Request(long sequence) override {
    const long id = FSelect ? (static_cast<long>(FClient) * 7919 + sequence * 13) % kRows : FIdBase + sequence;
    fb::TTransaction transaction;
    fb::TStatement statement;
    transaction.Start(FAttachment, FSettings, FAccess);
    statement.Prepare(FAttachment, transaction, FSelect ? SelectText(id) : InsertText(id, FClient),
                      FSettings.Dialect);
    statement.Execute(transaction);
    bool ok = true;
    if (FSelect) {
      ok = statement.Fetch();
      if (ok) statement.ReadRow(FAttachment, transaction, -1, FRow);
    }
    statement.Drop();
    transaction.Commit(false);
    return ok;
  }

 private:
  const appserver::TConnectionSettings& FSettings;
  fb::TAttachment FAttachment;
  bool FSelect;
  fb::TTransactionAccess FAccess;
  int FClient;
  long FIdBase;
  std::vector<appserver::TSQLValue> FRow;
};

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(ss::test::ParseCount(item, 1, 256, "--clients"));
  if (values.empty()) throw std::invalid_argument("--clients needs at least one count");
  return values;
}

void PrintRow(const std::string& statement, int clients, const std::string& who, const TResult& result,
              double reference) {
  std::printf("%-7s %4d  %-20s %9.0f %9.0f %9.0f  %6.2f%s\n", statement.c_str(), clients, who.c_str(),
              result.PerSecond, result.P50, result.P99, reference > 0 ? result.PerSecond / reference : 0.0,
              result.Failures != 0 ? ("  (" + std::to_string(result.Failures) + " failed)").c_str() : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  int sessions = 200;
  std::vector<int> clientCounts{1, 8, 64};
  std::string before;
  const auto take = [&](const std::string& option, const std::string& value) {
    if (option == "--seconds") seconds = ss::test::ParseCount(value, 1, 600, "--seconds");
    else if (option == "--clients") clientCounts = ParseList(value);
    else if (option == "--sessions") sessions = ss::test::ParseCount(value, 1, 5000, "--sessions");
    else if (option == "--before") before = value;
    else return false;
    return true;
  };
  if (const int code = bench::ReadOptions(argc, argv, "bench_short_statements", kUsage, take); code >= 0) return code;
  const auto run = [&](const bench::TSite& site) {
    auto& [folder, engine, database, host] = site;
    std::unique_ptr<ss::testing::TRemoteSiteHost> older;
    if (!before.empty()) {
      older = std::make_unique<ss::testing::TRemoteSiteHost>(before, folder / "root-before", engine, database);
      older->Start();
    }
    appserver::TDatabaseCredentials credentials;
    appserver::TConnectionParams params = appserver::TConnectionParams::Site(
        engine.Address(database), engine.User(), engine.Password(), credentials.LockTimeoutSeconds);
    params.SetValue("ServerCharSet", credentials.CharSet);
    const appserver::TConnectionSettings settings = params.Settings();

    std::printf("bench_short_statements: %d s per measurement, %ld cores; load average before: %s\n", seconds,
                ::sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
    std::printf("\n1. short statements (ratio: to the direct clients, read-write)\n");
    std::printf("%-7s %4s  %-20s %9s %9s %9s  %6s\n", "stmt", "C", "who", "req/s", "p50 us", "p99 us", "ratio");
    long idBase = 1'000'000'000L;
    for (const bool select : {true, false}) {
      for (const int clients : clientCounts) {
        const std::string what = select ? "select" : "insert";
        auto next = [&] {
          idBase += 1'000'000'000L;
          return idBase;
        };
        const long directBase = next();
        const TResult direct = Measure(clients, seconds, [&](int c) {
          return std::make_unique<TDirectClient>(settings, select, fb::TTransactionAccess::ReadWrite, c,
                                                 directBase + c * 10'000'000L);
        });
        PrintRow(what, clients, "direct, read-write", direct, direct.PerSecond);
        if (select) {
          const TResult readOnly = Measure(clients, seconds, [&](int c) {
            return std::make_unique<TDirectClient>(settings, select, fb::TTransactionAccess::ReadOnly, c, 0);
          });
          PrintRow(what, clients, "direct, read-only", readOnly, direct.PerSecond);
        }
        const long hostBase = next();
        PrintRow(what, clients, "sockhost", Measure(clients, seconds, [&](int c) {
                   return std::make_unique<THostClient>(host.Port(), select, c, hostBase + c * 10'000'000L);
                 }), direct.PerSecond);
        if (older) {
          const long olderBase = next();
          PrintRow(what, clients, "sockhost (before)", Measure(clients, seconds, [&](int c) {
                     return std::make_unique<THostClient>(older->Port(), select, c, olderBase + c * 10'000'000L);
                   }), direct.PerSecond);
        }
      }
    }

    // 2. Sessions: one attachment stays open throughout.
    fb::TAttachment keeper;
    keeper.Attach(settings);
    auto rate = [&](const std::function<void()>& once) {
      const auto start = Clock::now();
      for (int i = 0; i < sessions; ++i) once();
      return sessions / std::chrono::duration<double>(Clock::now() - start).count();
    };
    const double bare = rate([&] {
      fb::TAttachment attachment;
      attachment.Attach(settings);
      attachment.Detach();
    });
    auto objects = [&](std::uint16_t port) {
      TConnection connection("127.0.0.1", port);
      return rate([&] { connection.Create(kProgId).Release(); });
    };
    const double ours = objects(host.Port());
    std::printf("\n2. sessions one after the other: bare attach+detach %.0f/s; sockhost create+release %.0f/s "
                "(%.2f)",
                bare, ours, ours / bare);
    if (older) {
      const double old = objects(older->Port());
      std::printf("; before %.0f/s (%.2f)", old, old / bare);
    }
    std::printf("\n");

    // 3. Idle sessions.
    auto settle = [] { std::this_thread::sleep_for(1s); };
    settle();
    const long self0 = OwnResidentKiB();
    const long server0 = engine.ResidentKiB();
    std::vector<std::unique_ptr<fb::TAttachment>> attachments;
    for (int i = 0; i < sessions; ++i) {
      attachments.push_back(std::make_unique<fb::TAttachment>());
      attachments.back()->Attach(settings);
    }
    settle();
    const double bareServer = static_cast<double>(engine.ResidentKiB() - server0) / sessions;
    const double bareClient = static_cast<double>(OwnResidentKiB() - self0) / sessions;
    attachments.clear();
    std::printf("\n3. idle, KiB each: bare attachment: database server %.1f + client %.1f = %.1f\n", bareServer,
                bareClient, bareServer + bareClient);
    auto idle = [&](ss::testing::TRemoteSiteHost& target, const char* who) {
      TConnection connection("127.0.0.1", target.Port());
      std::vector<TObject> held;
      settle();
      const long host0 = target.ResidentKiB();
      const long engine0 = engine.ResidentKiB();
      for (int i = 0; i < sessions; ++i) held.push_back(connection.Create(kProgId));
      settle();
      const double hostEach = static_cast<double>(target.ResidentKiB() - host0) / sessions;
      const double serverEach = static_cast<double>(engine.ResidentKiB() - engine0) / sessions;
      std::printf("   %-18s object: database server %.1f + sockhost %.1f = %.1f (%+.1f over bare)\n", who,
                  serverEach, hostEach, serverEach + hostEach, serverEach + hostEach - bareServer - bareClient);
    };
    idle(host, "sockhost");
    if (older) idle(*older, "sockhost (before)");
    keeper.Detach();
    host.Stop();
    if (older) older->Stop();
    std::printf("load average after: %s\n", LoadAverage().c_str());
  };
  const std::vector<std::string> schema{
      "CREATE TABLE BENCH (ID BIGINT NOT NULL PRIMARY KEY, CLIENT INTEGER, V VARCHAR(40))",
      "EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < " + std::to_string(kRows) +
          ") DO BEGIN INSERT INTO BENCH (ID, CLIENT, V) VALUES (:I, -1, 'row'); I = I + 1; END END"};
  return bench::RunOverSockhost("bench_short_statements", "ss-short-bench-XXXXXX", schema, run);
}
