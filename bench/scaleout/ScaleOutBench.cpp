// bench_scaleout: what one socketserver (sockhost) costs when its site
// database is on a database server, the figures docs/scaling.md estimates
// from. Everything on 127.0.0.1, started and stopped by the benchmark: a
// database server of the machine's installation (TEngineServer), one
// sockhost in front of it (TRemoteSiteHost).
//
//   1. requests per second: C clients (connections, one object each) for S
//      seconds, each request one openqry of a one-row SELECT, then each one
//      an INSERT; with the CPU time sockhost and the database server spent,
//      as requests per CPU-second of each (what one core of each serves);
//   2. objects: N created one after the other over 4 connections (per
//      second: each is an attachment to the database server), then held
//      idle: the resident memory of sockhost and of the database server
//      before and with them.
//
// usage: bench_scaleout [--seconds S] [--clients C] [--objects N]
//
// Needs firebird3.0-server (scripts/setup.sh) and root or the firebird
// account (the server's security database is copied). On a shared machine
// the rates vary with the load: the load average is printed with them.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchRun.h"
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

constexpr const char* kProgId = protocol::kAppServerProgId;
constexpr const char* kUsage = "usage: bench_scaleout [--seconds S] [--clients C] [--objects N]\n";

// User plus system CPU seconds a process has spent (/proc/<pid>/stat).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after ')'.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct TRate {
  long Requests = 0;
  double Seconds = 0;
  double HostCpu = 0;
  double ServerCpu = 0;
};

// C clients send `sql(client, sequence)` for `seconds`.
template <class Sql>
TRate Measure(std::uint16_t port, int clients, int seconds, pid_t host, pid_t server, Sql sql) {
  std::atomic<bool> stop{false};
  std::atomic<long> requests{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      try {
        TConnection connection("127.0.0.1", port);
        TObject layer = connection.Create(kProgId);
        ++ready;
        for (long i = 0; !stop.load(); ++i) {
          const auto [method, text] = sql(c, i);
          if (!layer.Call(method, {com::TVariant::FromUtf8(text)}).ToBool()) ++failures;
          ++requests;
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_scaleout: a client failed: %s\n", error.what());
        ++failures;
        ++ready;
      }
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(10ms);
  const long requests0 = requests.load();
  const double host0 = CpuSeconds(host);
  const double server0 = CpuSeconds(server);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  TRate rate;
  rate.Requests = requests.load() - requests0;
  rate.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rate.HostCpu = CpuSeconds(host) - host0;
  rate.ServerCpu = CpuSeconds(server) - server0;
  stop = true;
  for (auto& thread : threads) thread.join();
  if (failures.load() != 0) std::fprintf(stderr, "bench_scaleout: %ld requests failed\n", failures.load());
  return rate;
}

void Print(const char* what, const TRate& rate) {
  const double perSecond = static_cast<double>(rate.Requests) / rate.Seconds;
  std::printf("%-34s %8.0f requests/s; CPU: sockhost %.2f s, database server %.2f s; "
              "per CPU-second: sockhost %.0f, database server %.0f\n",
              what, perSecond, rate.HostCpu, rate.ServerCpu,
              rate.HostCpu > 0 ? static_cast<double>(rate.Requests) / rate.HostCpu : 0.0,
              rate.ServerCpu > 0 ? static_cast<double>(rate.Requests) / rate.ServerCpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  int clients = 8;
  int objects = 200;
  const auto take = [&](const std::string& option, const std::string& value) {
    if (option == "--seconds") seconds = ss::test::ParseCount(value, 1, 600, "--seconds");
    else if (option == "--clients") clients = ss::test::ParseCount(value, 1, 256, "--clients");
    else if (option == "--objects") objects = ss::test::ParseCount(value, 1, 5000, "--objects");
    else return false;
    return true;
  };
  if (const int code = bench::ReadOptions(argc, argv, "bench_scaleout", kUsage, take); code >= 0) return code;
  const auto run = [&](const bench::TSite& site) {
    auto& [folder, engine, database, host] = site;
    std::printf("bench_scaleout: %d clients, %d s per measurement, %ld cores; load average before: %s\n", clients,
                seconds, ::sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());

    Print("1. openqry SELECT 1, 1 client", Measure(host.Port(), 1, seconds, host.Pid(), engine.Pid(), [](int, long) {
            return std::pair<std::string, std::string>("openqry", "SELECT 1 FROM RDB$DATABASE");
          }));
    Print(("   openqry SELECT 1, " + std::to_string(clients) + " clients").c_str(),
          Measure(host.Port(), clients, seconds, host.Pid(), engine.Pid(), [](int, long) {
            return std::pair<std::string, std::string>("openqry", "SELECT 1 FROM RDB$DATABASE");
          }));
    Print(("   INSERT, " + std::to_string(clients) + " clients").c_str(),
          Measure(host.Port(), clients, seconds, host.Pid(), engine.Pid(), [](int c, long i) {
            const long id = static_cast<long>(c) * 100'000'000L + i;
            return std::pair<std::string, std::string>(
                "queryExec", "INSERT INTO BENCH (ID, CLIENT, V) VALUES (" + std::to_string(id) + ", " +
                                 std::to_string(c) + ", 'row')");
          }));

    // 2. Idle objects.
    constexpr int kConnections = 4;
    std::vector<std::unique_ptr<TConnection>> connections;
    for (int i = 0; i < kConnections; ++i) connections.push_back(std::make_unique<TConnection>("127.0.0.1", host.Port()));
    std::this_thread::sleep_for(1s);
    const long host0 = host.ResidentKiB();
    const long server0 = engine.ResidentKiB();
    std::vector<TObject> held;
    const auto createStart = Clock::now();
    for (int i = 0; i < objects; ++i) {
      TObject object = connections[static_cast<std::size_t>(i % kConnections)]->Create(kProgId);
      object.Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"});
      held.push_back(std::move(object));
    }
    const double createSeconds = std::chrono::duration<double>(Clock::now() - createStart).count();
    std::this_thread::sleep_for(1s);
    const long host1 = host.ResidentKiB();
    const long server1 = engine.ResidentKiB();
    std::printf("2. %d objects created one after the other in %.2f s (%.0f per second, each an attachment)\n"
                "   idle: sockhost %ld -> %ld KiB, %.0f KiB per object; database server %ld -> %ld KiB, "
                "%.0f KiB per attachment\n",
                objects, createSeconds, objects / createSeconds, host0, host1,
                static_cast<double>(host1 - host0) / objects, server0, server1,
                static_cast<double>(server1 - server0) / objects);
    held.clear();
    connections.clear();
    host.Stop();
    std::printf("load average after: %s\n", LoadAverage().c_str());
  };
  return bench::RunOverSockhost("bench_scaleout", "ss-scaleout-bench-XXXXXX",
                                {"CREATE TABLE BENCH (ID BIGINT NOT NULL PRIMARY KEY, CLIENT INTEGER, V VARCHAR(40))"},
                                run);
}
