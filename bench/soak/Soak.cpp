// ss_soak: the server under load, bounded in time, on loopback only.
//
//   ss_soak soak    [--sockhost PATH] [--seconds S] [--good N] [--hostile N]
//                   [--kinds k1,k2,...] [--settle S]
//   ss_soak objects [--sockhost PATH] [--objects N] [--connections N]
//
// soak: runs the host in a folder of its own; N good clients insert rows
// (each acknowledged insert remembered) and page through their own rows,
// while hostile clients (HostileClients.h, all kinds by default) connect
// again and again for S seconds (the port's thread cache is filled first, so
// cached threads count as the starting level). Resident memory, threads and descriptors
// are sampled every second. After the hostile clients stop it waits up to
// --settle seconds for threads and memory to come back to where they were
// before the hostile clients began, then kills the host with SIGKILL while
// the good clients still insert, starts it again on the same files and
// checks that every acknowledged insert is there. Exit code 0 when the host
// lived, every good call was answered, the figures came back and nothing
// acknowledged was lost; 1 otherwise; 2 for a wrong command line.
//
// objects: N objects (default 1000) created over C connections (default 5)
// with one more object alive all along; reports creations per second, the
// host's resident memory per idle object, and releases per second once the
// connections close (an object's end shows as its thread's end).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostileClients.h"
#include "SoakHost.h"
#include "appserver/packet/DataPacket.h"
#include "client/Connection.h"
#include "platform/sys/ProcessPaths.h"
#include "support/CountArgument.h"
#include "protocol/AppServerName.h"

namespace ss::soak {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;

// Upper bound that ParseCount sets for --seconds and --settle.
constexpr int kMaxSeconds = 600;
// Upper bound for --good, --hostile and --connections.
constexpr int kMaxClients = 64;
constexpr int kMaxObjects = 20000;
// Every object in both modes, including the table setup and the read-back after the restart, is
// created under this id.
constexpr const char* kProgId = protocol::kAppServerProgId;
// Rows fetched per page by a good client.
constexpr int kPageRows = 50;
// A good client pages after this many inserts.
constexpr int kInsertsPerPage = 10;
// Connections opened at once before the start is measured, so the port's
// thread cache (10 by default) is full from the start.
constexpr int kWarmConnections = 16;
// Come-back test: threads within this many of the start, memory within this
// share of the start plus a fixed slack.
constexpr long kThreadSlack = 2;
// With a start of 100000 KiB, memory counts as back at up to 100000 × 1.25 + 8192 = 133192 KiB.
constexpr double kMemoryShare = 0.25;
constexpr long kMemorySlackKiB = 8 * 1024;

// Printed to stdout for --help and to stderr after any command-line error.
constexpr const char* kUsage =
    "usage: ss_soak soak    [--sockhost PATH] [--seconds S] [--good N] [--hostile N] [--kinds k1,k2,...]\n"
    "                       [--settle S]\n"
    "       ss_soak objects [--sockhost PATH] [--objects N] [--connections N]\n"
    "Runs sockhost (default: the one beside ss_soak) in a folder of its own under /tmp, on loopback only.\n"
    "  soak     good clients inserting and paging beside hostile ones for S seconds (default 40),\n"
    "           then a wait of up to --settle seconds (default 60) for threads and memory to come\n"
    "           back, a SIGKILL and a restart that checks every acknowledged insert\n"
    "  objects  creations per second, resident memory per idle object and releases per second\n"
    "           for N objects (default 1000) over C connections (default 5)\n"
    "Hostile kinds: garbage huge trickle reset unknown nesting flood (all by default).\n";

// Values stay at these defaults when their option is absent; Kinds starts with every kind and
// --kinds replaces the whole list.
struct TOptions {
  std::string Mode;
  std::string Sockhost;
  int Seconds = 40;
  int Good = 12;
  int Hostile = 6;
  int Settle = 60;
  int Objects = 1000;
  int Connections = 5;
  std::vector<THostileKind> Kinds = AllHostileKinds();
};

using test::ParseCount;

// argv[1] is the mode and the rest are name–value pairs. Options of either mode are accepted in
// both, and any error throws invalid_argument, which main turns into exit code 2.
TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  if (argc < 2) throw std::invalid_argument("no mode given");
  options.Mode = argv[1];
  if (options.Mode != "soak" && options.Mode != "objects") throw std::invalid_argument("unknown mode " + options.Mode);
  // The default sits beside this executable. Whether it exists is checked only after every option
  // is read, so --sockhost can replace it first.
  options.Sockhost = std::filesystem::path(sys::ExecutablePath()).parent_path() / "sockhost";
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    // Every option takes a value, so a name given last on the line throws.
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--sockhost") {
      options.Sockhost = value;
    } else if (name == "--seconds") {
      options.Seconds = ParseCount(value, 1, kMaxSeconds, "--seconds");
    } else if (name == "--settle") {
      options.Settle = ParseCount(value, 1, kMaxSeconds, "--settle");
    } else if (name == "--good") {
      options.Good = ParseCount(value, 1, kMaxClients, "--good");
    } else if (name == "--hostile") {
      // Only --hostile may be 0, which runs the soak with good clients alone.
      options.Hostile = ParseCount(value, 0, kMaxClients, "--hostile");
    } else if (name == "--objects") {
      options.Objects = ParseCount(value, 1, kMaxObjects, "--objects");
    } else if (name == "--connections") {
      options.Connections = ParseCount(value, 1, kMaxClients, "--connections");
    } else if (name == "--kinds") {
      options.Kinds.clear();
      std::size_t start = 0;
      // The <= bound reads the piece after the last comma, and min turns npos into the string's
      // end. For "huge,reset": comma 4 gives "huge", start 5; npos becomes 10, giving "reset",
      // start 11, and the loop ends. A kind named twice stays twice and so comes up more often in
      // the rotation.
      while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        THostileKind kind;
        if (!HostileFromName(value.substr(start, comma - start), kind))
          throw std::invalid_argument("unknown hostile kind " + value.substr(start, comma - start));
        options.Kinds.push_back(kind);
        start = comma + 1;
      }
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (!std::filesystem::exists(options.Sockhost)) throw std::invalid_argument("no sockhost at " + options.Sockhost);
  return options;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- soak -----------------------------------------------------------------------

// One good client: its own connection and object, inserting rows with ids
// of its own and paging through them.
class TGoodClient {
 public:
  TGoodClient(int number, std::uint16_t port) : FNumber(number), FPort(port) {}

  // Uses one connection with a 15 s reply timeout and one object for the whole run, inserting
  // until stop is set. The first exception ends the thread; once killing is set, the SIGKILL's
  // broken connection is expected and not counted.
  void Run(const std::atomic<bool>& stop, const std::atomic<bool>& killing) {
    try {
      client::TConnectOptions options;
      options.ReplyTimeout = 15s;
      TConnection connection("127.0.0.1", FPort, options);
      TObject layer = connection.Create(kProgId);
      // The Create counts as one answered call.
      ++FCalls;
      int sequence = 0;
      while (!stop.load()) {
        // Ids never collide between clients: client 3's fifth row is 3 × 1,000,000 + 5 = 3000005.
        const std::int64_t id = static_cast<std::int64_t>(FNumber) * 1'000'000 + (++sequence);
        const std::string sql = "INSERT INTO SOAK (ID, CLIENT, V) VALUES (" + std::to_string(id) + ", " +
                                std::to_string(FNumber) + ", 'row " + std::to_string(sequence) + "')";
        const bool inserted = layer.Call("queryExec", {com::TVariant::FromUtf8(sql)}).ToBool();
        ++FCalls;
        // Only inserts answered true are remembered; those are exactly what the check after the
        // restart demands.
        if (inserted) {
          std::lock_guard lock(FLock);
          FAcknowledged.insert(id);
        } else {
          Failed("an insert answered false");
        }
        // Every tenth insert pages, which counts as two calls, openqry and AS_GetRecords.
        if (sequence % kInsertsPerPage == 0) {
          Page(layer);
          FCalls += 2;
        }
      }
    } catch (const std::exception& error) {
      if (!killing.load()) Failed(error.what());
    }
  }

  long Calls() const { return FCalls.load(); }
  long Errors() const { return FErrors.load(); }
  std::string FirstError() {
    std::lock_guard lock(FLock);
    return FFirstError;
  }
  // Returns a copy taken under the lock, so it can be read while Run still inserts.
  std::set<std::int64_t> Acknowledged() {
    std::lock_guard lock(FLock);
    return FAcknowledged;
  }

 private:
  // Reads one page of the client's newest kPageRows rows; only openqry's answer is checked, not
  // the records.
  void Page(TObject& layer) {
    const std::string sql = "SELECT ID, V FROM SOAK WHERE CLIENT = " + std::to_string(FNumber) + " ORDER BY ID DESC";
    if (!layer.Call("openqry", {com::TVariant::FromUtf8(sql)}).ToBool()) Failed("a page query answered false");
    com::TVariant recsOut(0);
    com::TVariant params;
    com::TVariant ownerData;
    layer.Call("AS_GetRecords", {u"opvd", kPageRows, client::TRef(recsOut), 0, u"", client::TRef(params, true),
                                 client::TRef(ownerData, true)});
  }
  // Counts every failure but keeps only the first message.
  void Failed(const std::string& what) {
    ++FErrors;
    std::lock_guard lock(FLock);
    if (FFirstError.empty()) FFirstError = what;
  }

  const int FNumber;
  const std::uint16_t FPort;
  std::atomic<long> FCalls{0};
  std::atomic<long> FErrors{0};
  std::mutex FLock;
  std::string FFirstError;                 // guarded by FLock
  std::set<std::int64_t> FAcknowledged;    // guarded by FLock
};

// At is seconds since the soak started; the other fields are -1 once the host has exited.
struct TSample {
  double At;
  long ResidentKiB;
  long Threads;
  long Descriptors;
};

TSample Sample(const TSoakHost& host, Clock::time_point start) {
  return {SecondsSince(start), host.ResidentKiB(), host.Threads(), host.Descriptors()};
}

void PrintSample(const char* phase, const TSample& sample, long goodCalls, long hostileConnections) {
  std::printf("%7.1f s  %-8s  rss %7ld KiB  threads %5ld  fds %5ld  good calls %7ld  hostile connections %6ld\n",
              sample.At, phase, sample.ResidentKiB, sample.Threads, sample.Descriptors, goodCalls, hostileConnections);
  std::fflush(stdout);
}

// The Threads >= 0 test rejects a sample from a dead host, and descriptors are not compared. With
// 30 threads at the start, 32 passes and 33 does not.
bool BackToStart(const TSample& now, const TSample& start) {
  return now.Threads >= 0 && now.Threads <= start.Threads + kThreadSlack &&
         now.ResidentKiB <= static_cast<long>(static_cast<double>(start.ResidentKiB) * (1 + kMemoryShare)) +
                                kMemorySlackKiB;
}

// Every id of the client's rows in the database.
std::set<std::int64_t> StoredIds(TObject& layer, int client) {
  std::set<std::int64_t> ids;
  const std::string sql = "SELECT ID FROM SOAK WHERE CLIENT = " + std::to_string(client);
  // Fetches the result set in packets of up to 1000 rows until the reader reports the end of the
  // data.
  if (!layer.Call("openqry", {com::TVariant::FromUtf8(sql)}).ToBool()) throw std::runtime_error("cannot read back");
  std::vector<appserver::packet::TPacketValue> row;
  for (;;) {
    com::TVariant recsOut(0);
    com::TVariant params;
    com::TVariant ownerData;
    const com::TVariant packet = layer.Call("AS_GetRecords", {u"opvd", 1000, client::TRef(recsOut), 0, u"",
                                                              client::TRef(params, true), client::TRef(ownerData, true)});
    const appserver::packet::TPacketBytes bytes(packet, "Invalid data packet");
    appserver::packet::TDataPacketReader reader(bytes.Bytes(), appserver::packet::TPacketKind::Data);
    while (reader.NextRow(row)) ids.insert(row.at(0).Integer);
    if (reader.EndOfData()) break;
  }
  return ids;
}

// The run goes in order: create the table, warm the thread cache, start the good clients, take the
// starting level, run the hostile phase, settle, SIGKILL, restart, read back, report.
int RunSoak(const TOptions& options) {
  std::printf("soak: %s, %d good clients, %d hostile clients for %d s, settle up to %d s\n", options.Sockhost.c_str(),
              options.Good, options.Hostile, options.Seconds, options.Settle);
  TSoakHost host(options.Sockhost);
  host.Start();
  const std::uint16_t port = host.Port();
  {
    TConnection connection("127.0.0.1", port);
    TObject layer = connection.Create(kProgId);
    if (!layer.Call("queryExec", {u"CREATE TABLE SOAK (ID BIGINT NOT NULL PRIMARY KEY, CLIENT INTEGER, V VARCHAR(40))"})
             .ToBool())
      throw std::runtime_error("cannot create the table");
  }
  // The warm-up runs before the clock starts, so threads cached by the warm connections are part
  // of the starting level.
  WarmConnections(port, kWarmConnections);
  const auto start = Clock::now();
  std::atomic<bool> stopGood{false};
  std::atomic<bool> killing{false};
  std::atomic<bool> stopHostile{false};
  std::atomic<long> hostileConnections{0};
  std::atomic<long> hostileRefused{0};
  std::vector<std::unique_ptr<TGoodClient>> good;
  std::vector<std::thread> goodThreads;
  for (int i = 0; i < options.Good; ++i) {
    // Client numbers start at 1, matching StoredIds(layer, i + 1) in the read-back. The unique_ptr
    // keeps each client at a fixed address for its thread while the vector grows.
    good.push_back(std::make_unique<TGoodClient>(i + 1, port));
    goodThreads.emplace_back([&, client = good.back().get()] { client->Run(stopGood, killing); });
  }
  auto goodCalls = [&] {
    long calls = 0;
    for (auto& client : good) calls += client->Calls();
    return calls;
  };
  // The level is taken after 3 s of good-client work, so their own threads and memory are in the
  // baseline.
  std::this_thread::sleep_for(3s);  // the good clients at work: the starting level
  const TSample startLevel = Sample(host, start);
  PrintSample("start", startLevel, goodCalls(), 0);

  std::vector<std::thread> hostileThreads;
  const auto hostileEnd = Clock::now() + std::chrono::seconds(options.Seconds);
  for (int i = 0; i < options.Hostile; ++i) {
    hostileThreads.emplace_back([&, i] {
      std::uint32_t round = 0;
      while (!stopHostile.load() && Clock::now() < hostileEnd) {
        // Thread i in round r uses kind (i + r) mod the number of kinds, so threads start on
        // different kinds and each one cycles through the whole list.
        const THostileKind kind = options.Kinds[(static_cast<std::size_t>(i) + round) % options.Kinds.size()];
        // The seed differs for each thread and each round.
        if (RunHostile(kind, port, static_cast<std::uint32_t>(i * 7919 + round))) {
          ++hostileConnections;
        } else {
          ++hostileRefused;
          // A refused connection waits 10 ms before the next try instead of retrying at once.
          std::this_thread::sleep_for(10ms);
        }
        ++round;
      }
    });
  }
  TSample peak = startLevel;
  // Samples once a second and keeps the peak of each figure; the phase ends early if the host
  // dies.
  while (Clock::now() < hostileEnd && host.Running()) {
    std::this_thread::sleep_for(1s);
    const TSample now = Sample(host, start);
    peak.ResidentKiB = std::max(peak.ResidentKiB, now.ResidentKiB);
    peak.Threads = std::max(peak.Threads, now.Threads);
    peak.Descriptors = std::max(peak.Descriptors, now.Descriptors);
    PrintSample("hostile", now, goodCalls(), hostileConnections.load());
  }
  // Hostile threads also stop by hostileEnd; the flag ends them at once when the loop left early
  // because the host died.
  stopHostile = true;
  for (auto& thread : hostileThreads) thread.join();
  const auto hostileStopped = Clock::now();

  bool alive = host.Running();
  double backAfter = -1;
  TSample last = startLevel;
  while (alive && SecondsSince(hostileStopped) < options.Settle) {
    std::this_thread::sleep_for(1s);
    last = Sample(host, start);
    PrintSample("settle", last, goodCalls(), hostileConnections.load());
    // Stops at the first sample back within the slack; backAfter stays -1 if none comes within
    // --settle seconds.
    if (BackToStart(last, startLevel)) {
      backAfter = SecondsSince(hostileStopped);
      break;
    }
    alive = host.Running();
  }
  alive = alive && host.Running();
  // Read before the restart, because Start moves ErrorOutput to the new run's file.
  const std::string errorOutput = host.ErrorOutput();

  // A hard end while the good clients still insert, then the same files again.
  killing = true;
  host.Kill();
  stopGood = true;
  for (auto& thread : goodThreads) thread.join();
  long calls = 0;
  long errors = 0;
  std::string firstError;
  for (auto& client : good) {
    calls += client->Calls();
    errors += client->Errors();
    if (firstError.empty()) firstError = client->FirstError();
  }
  // Restarts on the same folder and database files; the port is read afresh, since it can differ
  // from the first run's.
  host.Start();
  long acknowledged = 0;
  long lost = 0;
  {
    TConnection connection("127.0.0.1", host.Port());
    TObject layer = connection.Create(kProgId);
    // Only acknowledged ids that are missing count as lost; stored rows whose insert was never
    // answered are not counted.
    for (int i = 0; i < options.Good; ++i) {
      const std::set<std::int64_t> stored = StoredIds(layer, i + 1);
      for (std::int64_t id : good[static_cast<std::size_t>(i)]->Acknowledged()) {
        ++acknowledged;
        if (stored.count(id) == 0) ++lost;
      }
    }
  }
  host.Stop(10s);

  std::size_t reportLines = 0;
  for (char c : errorOutput) reportLines += c == '\n';
  std::printf("\nsoak report\n");
  std::printf("  host alive through the hostile phase: %s\n", alive ? "yes" : "NO");
  std::printf("  good calls answered: %ld, errors: %ld%s%s\n", calls, errors, firstError.empty() ? "" : " (first: ",
              firstError.empty() ? "" : (firstError + ")").c_str());
  std::printf("  hostile connections: %ld (%ld could not connect)\n", hostileConnections.load(), hostileRefused.load());
  std::printf("  start: rss %ld KiB, threads %ld; peak: rss %ld KiB, threads %ld, fds %ld\n", startLevel.ResidentKiB,
              startLevel.Threads, peak.ResidentKiB, peak.Threads, peak.Descriptors);
  if (backAfter >= 0) {
    std::printf("  back to the starting level %.0f s after the hostile clients stopped (rss %ld KiB, threads %ld)\n",
                backAfter, last.ResidentKiB, last.Threads);
  } else {
    std::printf("  NOT back to the starting level within %d s (rss %ld KiB, threads %ld)\n", options.Settle,
                last.ResidentKiB, last.Threads);
  }
  std::printf("  after SIGKILL and restart: %ld acknowledged inserts, %ld missing\n", acknowledged, lost);
  std::printf("  lines on the host's standard error: %zu\n", reportLines);
  // Lines on the host's standard error are reported but do not decide the result.
  const bool passed = alive && errors == 0 && backAfter >= 0 && lost == 0;
  std::printf("  result: %s\n", passed ? "PASSED" : "FAILED");
  return passed ? 0 : 1;
}

// ---- objects ---------------------------------------------------------------------

int RunObjects(const TOptions& options) {
  TSoakHost host(options.Sockhost);
  host.Start();
  // This connection and its object stay open through the whole run, before the baseline is taken.
  TConnection keeper("127.0.0.1", host.Port());
  TObject alive = keeper.Create(kProgId);
  alive.Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"});
  std::vector<std::unique_ptr<TConnection>> connections;
  for (int i = 0; i < options.Connections; ++i)
    connections.push_back(std::make_unique<TConnection>("127.0.0.1", host.Port()));
  // The baseline is read a second after the empty connections open, so their threads are in
  // threads0.
  std::this_thread::sleep_for(1s);
  const long rss0 = host.ResidentKiB();
  const long stacks0 = host.StackResidentKiB();
  const long threads0 = host.Threads();
  // Each creator thread writes only its own vector in held, so no lock is needed.
  std::vector<std::vector<TObject>> held(static_cast<std::size_t>(options.Connections));
  std::atomic<long> failures{0};
  std::string firstFailure;
  std::mutex failureLock;
  const auto createStart = Clock::now();
  {
    std::vector<std::thread> creators;
    for (int c = 0; c < options.Connections; ++c) {
      // Objects are split as evenly as possible: 1000 over 3 connections gives 334, 333 and 333.
      const int count = options.Objects / options.Connections + (c < options.Objects % options.Connections ? 1 : 0);
      creators.emplace_back([&, c, count] {
        for (int i = 0; i < count; ++i) {
          try {
            held[static_cast<std::size_t>(c)].push_back(connections[static_cast<std::size_t>(c)]->Create(kProgId));
          } catch (const std::exception& error) {
            ++failures;
            std::lock_guard lock(failureLock);
            if (firstFailure.empty()) firstFailure = error.what();
          }
        }
      });
    }
    for (auto& creator : creators) creator.join();
  }
  const double createSeconds = SecondsSince(createStart);
  std::this_thread::sleep_for(2s);  // idle
  // A number of seconds in SS_SOAK_PAUSE_IDLE holds the objects idle that long after printing the
  // host's pid; a value atoi cannot read gives no pause.
  if (const char* pause = std::getenv("SS_SOAK_PAUSE_IDLE")) {
    std::printf("pid %d idle with the objects\n", static_cast<int>(host.Pid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(pause)));
  }
  const long rss1 = host.ResidentKiB();
  const long stacks1 = host.StackResidentKiB();
  const long threads1 = host.Threads();
  // Counts the objects actually made; failed creations are left out of every per-object figure.
  const long made = options.Objects - failures.load();

  const auto releaseStart = Clock::now();
  held.clear();  // the connections close with their objects unreleased, as a client that ends
  connections.clear();
  double releaseSeconds = -1;
  // Release counts as done when the host's thread count is back within the slack of threads0,
  // polled every 5 ms for up to 120 s.
  while (SecondsSince(releaseStart) < 120) {
    if (host.Threads() <= threads0 + kThreadSlack) {
      releaseSeconds = SecondsSince(releaseStart);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::printf("objects: %s\n", options.Sockhost.c_str());
  std::printf("  created %ld objects over %d connections (1 more alive) in %.2f s: %.0f per second%s%s\n", made,
              options.Connections, createSeconds, static_cast<double>(made) / createSeconds,
              failures.load() ? ", failures: " : "", failures.load() ? firstFailure.c_str() : "");
  // max(1, made) keeps the division defined when no object was made.
  std::printf("  resident: %ld KiB before, %ld KiB with them idle: %.0f KiB per idle object; threads %ld -> %ld\n",
              rss0, rss1, static_cast<double>(rss1 - rss0) / static_cast<double>(std::max(1L, made)), threads0,
              threads1);
  const double perObject = static_cast<double>(std::max(1L, made));
  // The stack share is the growth in StackResidentKiB; the rest is the remaining growth in
  // resident memory.
  std::printf("    of which thread stacks %.0f KiB, the rest (the engine's attachment, heap) %.0f KiB\n",
              static_cast<double>(stacks1 - stacks0) / perObject,
              static_cast<double>((rss1 - rss0) - (stacks1 - stacks0)) / perObject);
  if (releaseSeconds >= 0) {
    std::printf("  released by closing the connections in %.2f s: %.0f per second\n", releaseSeconds,
                static_cast<double>(made) / std::max(releaseSeconds, 1e-3));
  } else {
    std::printf("  NOT released within 120 s (threads %ld)\n", host.Threads());
  }
  // The object is dropped before its connection closes.
  alive = TObject();
  keeper.Close();
  host.Stop(10s);
  // Fails when any creation failed or the threads did not come back within 120 s; memory figures
  // do not affect the code.
  return failures.load() == 0 && releaseSeconds >= 0 ? 0 : 1;
}

}  // namespace
}  // namespace ss::soak

int main(int argc, char** argv) {
  using namespace ss::soak;
  TOptions options;
  try {
    // Help is recognised only as the first argument, before any parsing.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    options = ParseOptions(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ss_soak: %s\n%s", error.what(), kUsage);
    return 2;
  }
  // Every connection is a descriptor; take what the system allows.
  rlimit limit{};
  // Raises the soft descriptor limit to the hard one; if getrlimit fails, the limit stays as it
  // was.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  try {
    // Any exception from either mode gives exit code 1, with the message on stderr.
    return options.Mode == "soak" ? RunSoak(options) : RunObjects(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ss_soak: %s\n", error.what());
    return 1;
  }
}
