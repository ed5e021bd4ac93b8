// ss_dispatch_load: measures the serving core (sockhost) under load against
// plain servers in the same run, on 127.0.0.1 only, bounded in connections
// and time.
//
//   1. a trivial invoke over one connection (look-up once, then Add(n) on an
//      in-process object living in the connection's apartment) against a
//      plain ping-pong of the same byte sizes between two threads;
//   2. N connections held open at once, each answered, and the host's
//      resident memory per idle connection;
//   3. connect, one call (create), disconnect, repeated, on a port with
//      ThreadCacheSize 10, on one with 0, and against a minimal thread-pool
//      server doing the same exchange;
//   4. 64 connections calling at once against the plain ping-pong with 64
//      connections;
//   5. connects made one after another by one client, each connection held
//      open: the time each connect takes (median, p90, p99, max) and in all;
//   6. clients that send a frame header declaring 1 GiB and a little of it,
//      then stall, on a plain port and on one with an interceptor: the host's
//      resident memory while they stall, and how many the host closed.
//
// It prepares a machine root of its own (SOCKETSERVER_SYSROOT), registers
// the in-process test class library with regsvr, stores the two ports, runs
// sockhost from its own folder (or the one --sockhost names, to measure
// another build with the same tool) and stops it with SIGTERM at the end.
//
// --strace-invokes N measures no rates: over one connection it creates the
// object, looks up Add, attaches `strace -f -c` to the host, makes N invokes
// and prints the host's system calls per invoke. --strace-cycles N does the
// same for N connect-create-close cycles on the port with a thread cache.
//
// usage: ss_dispatch_load [--seconds S] [--connections N] [--only SCENARIO]
//                         [--sockhost PATH] [--strace-invokes N | --strace-cycles N]
//                         [--connects N] [--stallers N]
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BaselineServers.h"
#include "LoadConnection.h"
#include "platform/registry/RegistryApi.h"
#include "platform/sys/ProcessPaths.h"
#include "support/HostProcess.h"

extern char** environ;

namespace ss::dispatch::load {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMaxSeconds = 10;
constexpr int kMaxConnections = 2000;
// Connections held open in scenario 2: each takes a descriptor here and one
// in the host, under the descriptor limit Run raises to its hard limit.
constexpr int kMaxHeldConnections = 10000;
constexpr int kConcurrentConnections = 64;
constexpr int kPoolWorkers = 10;
const std::u16string kProgId = u"SocketServer.DispatchTest";

constexpr int kMaxStraceUnits = 100'000;
// The test library's run-length interceptor, registered for scenario 6.
constexpr const char* kInterceptorClassId = "{6E1C2A10-51B3-4C8E-9D21-3A7F00103001}";
// What each staller of scenario 6 declares, and sends of it before it stalls.
constexpr std::int32_t kStallerDeclares = 1 << 30;
constexpr std::size_t kStallerSends = 60'000;

struct TOptions {
  int Seconds = 3;
  int Connections = 1000;
  int Only = 0;  // one scenario (1 to 4) alone, for profiling; 0 runs all
  std::string Sockhost;  // empty: the one beside this tool
  int StraceInvokes = 0;
  int StraceCycles = 0;
  int Connects = 2000;  // scenario 5
  int Stallers = 200;   // scenario 6
};

constexpr const char* kUsage =
    "usage: ss_dispatch_load [--seconds 1-10] [--connections 1-10000] [--only 1-6] [--sockhost PATH]\n"
    "                        [--strace-invokes 1-100000 | --strace-cycles 1-100000]\n"
    "                        [--connects 1-2000] [--stallers 1-2000]\n"
    "Measures sockhost against plain servers over 127.0.0.1, bounded in time and connections.\n"
    "  --seconds S         seconds per measurement (default 3)\n"
    "  --connections N     connections held open in scenario 2 (default 1000)\n"
    "  --only K            run scenario K alone (1 one connection, 2 held connections,\n"
    "                      3 connect-call-close, 4 64 connections, 5 connect latency,\n"
    "                      6 stalled first frames)\n"
    "  --sockhost PATH     the host to measure (default: the sockhost beside this tool)\n"
    "  --strace-invokes N  instead: count the host's system calls over N invokes (needs strace)\n"
    "  --strace-cycles N   instead: the same over N connect-create-close cycles\n"
    "  --connects N        connects one after another in scenario 5 (default 2000)\n"
    "  --stallers N        stalling clients per port in scenario 6 (default 200)\n";

// ---- Set-up -----------------------------------------------------------------------

fs::path ProgramFolder() { return sys::ProgramFolder(); }

// A machine root of our own for the host, removed at the end.
class TTempRoot {
 public:
  TTempRoot() {
    std::string pattern = (fs::temp_directory_path() / "ss-load-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    ::setenv("SOCKETSERVER_SYSROOT", FPath.c_str(), 1);
  }
  ~TTempRoot() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }

 private:
  fs::path FPath;
};

int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RegisterClassLibrary() {
  const fs::path regsvr = ProgramFolder() / "regsvr";
  if (!fs::exists(regsvr)) throw std::runtime_error("regsvr is not built beside the load tool");
  if (RunProgram({regsvr.string(), "-s", SS_LOAD_MODULE_PATH}) != 0) throw std::runtime_error("regsvr failed");
}

void StoreValue(const std::string& section, const std::string& name, const std::string& text) {
  registry::HKEY key{};
  const std::string path = "SOFTWARE\\Corvane\\Socket Server\\" + section;
  if (registry::RegCreateKeyEx(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_ALL_ACCESS, &key) !=
          registry::ERROR_SUCCESS ||
      registry::RegSetStringValue(key, name, text) != registry::ERROR_SUCCESS) {
    throw std::runtime_error("cannot write the port settings");
  }
  registry::RegCloseKey(key);
}

void StoreClassValue(const std::string& path, const std::string& text) {
  registry::HKEY key{};
  if (registry::RegCreateKeyEx(registry::HKEY_CLASSES_ROOT, path, registry::KEY_ALL_ACCESS, &key) !=
          registry::ERROR_SUCCESS ||
      registry::RegSetStringValue(key, "", text) != registry::ERROR_SUCCESS) {
    throw std::runtime_error("cannot register the interceptor");
  }
  registry::RegCloseKey(key);
}

// Threads of a process, from /proc; -1 when it cannot be read.
long ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

std::uint16_t FreePort() {
  TPlainListener probe;
  return probe.Port();
}

// ---- Measuring ------------------------------------------------------------------------

struct TRate {
  long Count = 0;
  double Seconds = 0;
  double PerSecond() const { return Seconds > 0 ? static_cast<double>(Count) / Seconds : 0; }
};

// Measuring slices: the machine is shared, so the servers compared take
// turns in short slices and each total is the sum over its slices.
constexpr int kSlicesPerSecond = 4;

using TPrepare = std::function<std::function<void()>()>;

// Runs step on `threads` threads at once for `duration`; each thread first
// runs prepare (which returns its own step, untimed). Adds the completed
// steps and the time to rate.
void RunSlice(std::chrono::milliseconds duration, int threads, const TPrepare& prepare, TRate& rate) {
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<long> total{0};
  std::vector<std::thread> workers;
  std::vector<std::string> failures(static_cast<std::size_t>(threads));
  // Connections are set up one at a time: older hosts listen with a backlog
  // of 5, and a burst of connects beyond it would wait for the system's
  // retries.
  std::mutex setUp;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      try {
        std::function<void()> step;
        {
          std::lock_guard lock(setUp);
          step = prepare();
        }
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        long count = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          step();
          ++count;
        }
        total.fetch_add(count);
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(i)] = e.what();
        ready.fetch_add(1);
      }
    });
  }
  while (ready.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(duration);
  stop.store(true);
  for (auto& worker : workers) worker.join();
  rate.Seconds += std::chrono::duration<double>(Clock::now() - start).count();
  rate.Count += total.load();
  for (const auto& failure : failures) {
    if (!failure.empty()) throw std::runtime_error(failure);
  }
}

// Measures each of the runs for `seconds` in all, taking turns slice by slice.
std::vector<TRate> TakeTurns(int seconds, int threads, const std::vector<TPrepare>& runs) {
  std::vector<TRate> rates(runs.size());
  const auto slice = std::chrono::milliseconds(1000 / kSlicesPerSecond);
  for (int round = 0; round < seconds * kSlicesPerSecond; ++round) {
    for (std::size_t i = 0; i < runs.size(); ++i) RunSlice(slice, threads, runs[i], rates[i]);
  }
  return rates;
}

// A client that calls Add on an object of the host over one connection.
std::function<std::function<void()>()> HostInvoker(std::uint16_t port) {
  return [port] {
    auto connection = std::make_shared<TLoadConnection>(port);
    const std::int32_t id = connection->Create(kProgId);
    const std::int32_t dispId = connection->Lookup(id, u"Add");
    auto request = std::make_shared<TBytes>(InvokeFrame(id, dispId, 41));
    return std::function<void()>([connection, request] {
      if (connection->Invoke(*request) != 42) throw std::runtime_error("wrong result from the host");
    });
  };
}

// The same bytes against the plain ping-pong server.
std::function<std::function<void()>()> PlainInvoker(std::uint16_t port) {
  return [port] {
    auto connection = std::make_shared<TLoadConnection>(port);
    auto request = std::make_shared<TBytes>(InvokeFrame(0, 1, 41));
    return std::function<void()>([connection, request] {
      if (connection->Invoke(*request) != 42) throw std::runtime_error("wrong result from the plain server");
    });
  };
}

// Connect, one create call, disconnect.
std::function<std::function<void()>()> ConnectCallClose(std::uint16_t port) {
  return [port] {
    auto request = std::make_shared<TBytes>(CreateFrame(kProgId));
    return std::function<void()>([port, request] {
      TLoadConnection connection(port);
      connection.SendAll(*request);
      std::uint8_t reply[kCreateReplySize];
      connection.ReceiveExact(reply, sizeof reply);
      if (reply[0] != 0x04 || reply[1] != 0xDB) throw std::runtime_error("create refused");
    });
  };
}

TBytes CannedInvokeReply() {
  // 0xDB02, 16 bytes: S_OK, then the integer 42.
  return {0x02, 0xDB, 0, 0, 16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 42, 0, 0, 0};
}

TBytes CannedCreateReply() { return {0x04, 0xDB, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}; }

// Attaches `strace -f -c` to the host's threads, runs `work`, detaches and
// prints the summary per unit of work.
void StraceHost(pid_t host, int units, const char* unit, const std::function<void()>& work) {
  char output[] = "/tmp/ss-strace-XXXXXX";
  const int fd = ::mkstemp(output);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  const std::string pid = std::to_string(host);
  std::vector<std::string> arguments = {"/usr/bin/strace", "-qq", "-f", "-c", "-o", output, "-p", pid};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t tracer = -1;
  if (::posix_spawn(&tracer, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start /usr/bin/strace");
  }
  // Attached once the host's status names a tracer.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    bool traced = false;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) traced = std::atoi(line.c_str() + 10) != 0;
    }
    if (traced) break;
    if (Clock::now() > deadline) throw std::runtime_error("strace did not attach");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every thread attached
  work();
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  std::ifstream summary(output);
  std::string line;
  std::printf("host system calls over %d %ss (strace -f -c):\n%-16s %10s %7s %s\n", units, unit, "syscall", "calls",
              "per", unit);
  long total = 0;
  while (std::getline(summary, line)) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    std::istringstream fields(line);
    const std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0])) || words.back() == "total") {
      continue;
    }
    const long calls = std::atol(words[3].c_str());
    total += calls;
    std::printf("%-16s %10ld %7.2f\n", words.back().c_str(), calls, static_cast<double>(calls) / units);
  }
  std::printf("%-16s %10ld %7.2f\n", "total", total, static_cast<double>(total) / units);
  ::unlink(output);
}

void PrintRatio(const char* what, double measured, double baseline, const char* unit, const char* baselineName,
                const char* target) {
  std::printf("%-44s %12.0f %-10s %12.0f %-14s ratio %5.2f  (target %s)\n", what, measured, unit, baseline,
              baselineName, measured / baseline, target);
}

// ---- The run --------------------------------------------------------------------------

int Run(const TOptions& options) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // The host inherits the limit.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // The host, which inherits it, needs two descriptors per held connection
    // (its socket and its thread's wake-up descriptor) and a few of its own.
    const rlim_t needed = 2 * static_cast<rlim_t>(options.Connections) + 100;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
      std::fprintf(stderr, "ss_dispatch_load: the descriptor limit %llu is too low for %d connections: sockhost "
                   "needs %llu (raise it with ulimit -Hn as root, or hold fewer)\n",
                   static_cast<unsigned long long>(limit.rlim_max), options.Connections,
                   static_cast<unsigned long long>(needed));
  }
  TTempRoot root;
  RegisterClassLibrary();
  const std::uint16_t cachedPort = FreePort();
  std::uint16_t uncachedPort = FreePort();
  while (uncachedPort == cachedPort) uncachedPort = FreePort();
  StoreValue(std::to_string(cachedPort), "ThreadCacheSize", "10");
  StoreValue(std::to_string(uncachedPort), "ThreadCacheSize", "0");
  StoreValue("Settings", "RegisteredOnly", "1");
  // A third port with the test library's interceptor, for scenario 6.
  std::uint16_t interceptedPort = FreePort();
  while (interceptedPort == cachedPort || interceptedPort == uncachedPort) interceptedPort = FreePort();
  StoreClassValue(std::string("CLSID\\") + kInterceptorClassId + "\\InprocServer32", SS_LOAD_INTERCEPTOR_PATH);
  StoreValue(std::to_string(interceptedPort), "ThreadCacheSize", "10");
  StoreValue(std::to_string(interceptedPort), "InterceptGUID", kInterceptorClassId);

  ss::testing::THostProcess host(options.Sockhost.empty() ? (ProgramFolder() / "sockhost").string() : options.Sockhost);
  const std::vector<std::uint16_t> ports = host.ListeningPorts(3);
  if (ports.size() != 3) throw std::runtime_error("sockhost did not start: " + host.ErrorOutput());

  if (options.StraceInvokes > 0) {
    TLoadConnection connection(cachedPort);
    const std::int32_t id = connection.Create(kProgId);
    const std::int32_t dispId = connection.Lookup(id, u"Add");
    const TBytes request = InvokeFrame(id, dispId, 41);
    for (int i = 0; i < 100; ++i) connection.Invoke(request);  // steady state first
    StraceHost(host.Pid(), options.StraceInvokes, "invoke", [&] {
      for (int i = 0; i < options.StraceInvokes; ++i) {
        if (connection.Invoke(request) != 42) throw std::runtime_error("wrong result from the host");
      }
    });
    host.Signal(SIGTERM);
    return host.WaitExit() == 0 ? 0 : 1;
  }
  if (options.StraceCycles > 0) {
    const std::function<void()> cycle = ConnectCallClose(cachedPort)();
    for (int i = 0; i < 20; ++i) cycle();  // the cache filled, the class loaded
    StraceHost(host.Pid(), options.StraceCycles, "cycle", [&] {
      for (int i = 0; i < options.StraceCycles; ++i) cycle();
    });
    host.Signal(SIGTERM);
    return host.WaitExit() == 0 ? 0 : 1;
  }

  const TBytes invoke = InvokeFrame(0, 1, 41);
  const TBytes create = CreateFrame(kProgId);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("machine: %u cores; %d s per measurement; frames: invoke %zu/%zu bytes, create %zu/%zu bytes\n",
              std::thread::hardware_concurrency(), options.Seconds, invoke.size(), kInvokeReplySize, create.size(),
              kCreateReplySize);

  auto runs = [&options](int scenario) { return options.Only == 0 || options.Only == scenario; };

  // 1. One connection.
  if (runs(1)) {
    TPingPongServer plain(invoke.size(), CannedInvokeReply());
    const auto rates = TakeTurns(options.Seconds, 1, {HostInvoker(cachedPort), PlainInvoker(plain.Port())});
    PrintRatio("1. invoke, one connection (round trips/s)", rates[0].PerSecond(), rates[1].PerSecond(), "",
               "ping-pong", ">= 0.90");
  }

  // 2. Many connections held open, each answered.
  if (runs(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = host.ResidentKiB();
    std::vector<std::unique_ptr<TLoadConnection>> held;
    const auto start = Clock::now();
    for (int i = 0; i < options.Connections; ++i) {
      auto connection = std::make_unique<TLoadConnection>(cachedPort);
      const std::int32_t id = connection->Create(kProgId);
      if (connection->Invoke(InvokeFrame(id, 1, i)) != i + 1) throw std::runtime_error("wrong answer");
      held.push_back(std::move(connection));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = host.ResidentKiB();
    // Every held connection still answers.
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i]->Invoke(InvokeFrame(0, 1, 7)) != 8) throw std::runtime_error("a held connection failed");
    }
    std::printf("%-44s %12d held, opened in %.2f s; host resident %ld -> %ld KiB: %.1f KiB per idle connection"
                "  (target <= 64)\n",
                "2. connections held open at once", options.Connections, seconds, before, after,
                static_cast<double>(after - before) / options.Connections);
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // 3. Connect, one call, disconnect.
  if (runs(3)) {
    TPoolServer plain(kPoolWorkers, create.size(), CannedCreateReply());
    const auto rates = TakeTurns(options.Seconds, 1,
                                 {ConnectCallClose(cachedPort), ConnectCallClose(plain.Port()),
                                  ConnectCallClose(uncachedPort)});
    PrintRatio("3. connect-call-close, cache 10 (cycles/s)", rates[0].PerSecond(), rates[1].PerSecond(), "",
               "thread pool", ">= 0.80");
    PrintRatio("   connect-call-close, cache 10 vs cache 0", rates[0].PerSecond(), rates[2].PerSecond(), "",
               "cache 0", "> 1");
  }

  // 4. 64 connections at once.
  if (runs(4)) {
    TPingPongServer plain(invoke.size(), CannedInvokeReply());
    const auto rates = TakeTurns(options.Seconds, kConcurrentConnections,
                                 {HostInvoker(cachedPort), PlainInvoker(plain.Port())});
    PrintRatio("4. invoke, 64 connections (calls/s)", rates[0].PerSecond(), rates[1].PerSecond(), "",
               "ping-pong x64", ">= 0.85");
  }

  // 5. Connects one after another, each held open.
  if (runs(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::unique_ptr<TLoadConnection>> held;
    std::vector<double> millis;
    const auto start = Clock::now();
    for (int i = 0; i < options.Connects; ++i) {
      const auto before = Clock::now();
      held.push_back(std::make_unique<TLoadConnection>(cachedPort));
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Each is served: the last one answers a call.
    const std::int32_t id = held.back()->Create(kProgId);
    if (held.back()->Invoke(InvokeFrame(id, 1, 1)) != 2) throw std::runtime_error("wrong answer");
    std::sort(millis.begin(), millis.end());
    auto at = [&millis](double share) {
      return millis[std::min(millis.size() - 1, static_cast<std::size_t>(share * static_cast<double>(millis.size())))];
    };
    const auto slow = std::count_if(millis.begin(), millis.end(), [](double ms) { return ms > 100.0; });
    std::printf("%-44s %d in %.2f s; connect ms: median %.3f, p90 %.3f, p99 %.3f, max %.1f; over 100 ms: %ld"
                "  (target < 2 s, none over 100 ms)\n",
                "5. connects one after another, held", options.Connects, seconds, at(0.5), at(0.9), at(0.99),
                millis.back(), static_cast<long>(slow));
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }

  // 6. Clients that declare 1 GiB and stall.
  if (runs(6)) {
    TBytes header;
    for (const std::uint32_t word : {0xDA04u, static_cast<std::uint32_t>(kStallerDeclares)}) {
      for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    const TBytes part(kStallerSends, 0x41);
    for (const auto& [name, port] : {std::pair<const char*, std::uint16_t>{"plain port", cachedPort},
                                     std::pair<const char*, std::uint16_t>{"interceptor port", interceptedPort}}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const long before = host.ResidentKiB();
      std::vector<std::unique_ptr<TLoadConnection>> stallers;
      for (int i = 0; i < options.Stallers; ++i) {
        auto connection = std::make_unique<TLoadConnection>(port);
        try {
          connection->SendAll(header);
          connection->SendAll(part);
        } catch (const std::exception&) {
          // closed by the host already: counted below
        }
        stallers.push_back(std::move(connection));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      const long during = host.ResidentKiB();
      const long threads = ThreadsOf(host.Pid());
      const auto closed = std::count_if(stallers.begin(), stallers.end(),
                                        [](const auto& connection) { return connection->ClosedByServer(0); });
      std::printf("%-44s %d stall on %s: host resident %ld -> %ld KiB (+%.1f MiB), %ld threads, %ld closed by "
                  "the host\n",
                  "6. headers declaring 1 GiB, then a stall", options.Stallers, name, before, during,
                  static_cast<double>(during - before) / 1024.0, threads, static_cast<long>(closed));
    }
  }

  host.Signal(SIGTERM);
  const int exitCode = host.WaitExit();
  std::printf("sockhost ended with exit code %d\n", exitCode);
  const std::string errors = host.ErrorOutput();
  if (!errors.empty()) std::printf("sockhost said: %s\n", errors.c_str());
  return exitCode == 0 ? 0 : 1;
}

// Raised for --help: the usage goes to standard output, exit code 0.
struct THelp {};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "--seconds" || arg == "--connections" || arg == "--only" ||
                        arg == "--strace-invokes" || arg == "--strace-cycles" || arg == "--connects" ||
                        arg == "--stallers";
    if (arg == "--help" || arg == "-h") throw THelp();
    if (arg == "--sockhost" && i + 1 < argc) {
      options.Sockhost = argv[++i];
    } else if (valued && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      if (arg == "--seconds") options.Seconds = std::clamp(value, 1, kMaxSeconds);
      else if (arg == "--connections") options.Connections = std::clamp(value, 1, kMaxHeldConnections);
      else if (arg == "--only") options.Only = std::clamp(value, 0, 6);
      else if (arg == "--connects") options.Connects = std::clamp(value, 1, kMaxConnections);
      else if (arg == "--stallers") options.Stallers = std::clamp(value, 1, kMaxConnections);
      else if (arg == "--strace-invokes") options.StraceInvokes = std::clamp(value, 1, kMaxStraceUnits);
      else options.StraceCycles = std::clamp(value, 1, kMaxStraceUnits);
    } else {
      throw std::runtime_error(kUsage);
    }
  }
  return options;
}

}  // namespace
}  // namespace ss::dispatch::load

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return ss::dispatch::load::Run(ss::dispatch::load::ParseOptions(argc, argv));
  } catch (const ss::dispatch::load::THelp&) {
    std::fputs(ss::dispatch::load::kUsage, stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ss_dispatch_load: %s\n", e.what());
    return 1;
  }
}
