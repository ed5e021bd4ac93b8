// The application server through a socket, in one process as the program
// runs it: the COM server part over a fresh embedded site database, one
// listening port, and the client library on a thread of its own (the
// benchmark's thread stands in for the main thread and serves its queue,
// where object creation is carried).
//
//   ObjectCreateRelease  objects created by ProgID and released, over one
//                        connection (each is a thread and a database
//                        attachment), with 0 or 1 other objects alive
//   OpenqryRoundTrip     openqry of a one-row SELECT on one object
//   EmptyCall            calls with (almost) nothing to carry: lastError of
//                        the application server (argument 0), OrderCount
//                        of the order book sample (1), and the sample's
//                        Prices answering a 1,000-element array (2)
//
// Time is measured inside the client thread (manual time), so the hand-over
// between the two threads per batch is not counted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "appserver/comserver/ComServer.h"
#include "appserver/db/SiteDatabase.h"
#include "client/Connection.h"
#include "dispatch/ConnectionRows.h"
#include "platform/sys/OperatorNotice.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/Synchronize.h"
#include "protocol/AppServerName.h"

namespace {

using namespace ss;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 20;

class TQuietErrors final : public sys::IOperatorNotice {
 public:
  void ReportError(const std::string&) override {}
  int MessageBox(const std::string&, const std::string&, std::uint32_t flags) override {
    return sys::DefaultButtonAnswer(flags);
  }
};

class TBenchServer {
 public:
  TBenchServer() {
    char folder[] = "/tmp/ss-appserver-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    FFolder = folder;
    std::filesystem::create_directories(FFolder + "/data");
    std::filesystem::create_directories(FFolder + "/root");
    ::setenv("SOCKETSERVER_SYSROOT", (FFolder + "/root").c_str(), 1);
    appserver::CreateDatabaseFile(appserver::SiteDatabasePath(FFolder));

    appserver::TComServerOptions options;
    options.ExecutablePath = FFolder + "/sockhost";
    options.ObjectSettings.ProgramFolder = FFolder;
    options.ObjectSettings.ReadCredentials = [] {
      appserver::TDatabaseCredentials credentials;
      credentials.Password = "masterkey";
      return credentials;
    };
    FServer = std::make_unique<appserver::TComServer>(options);
    FServer->Start();
    FPort = std::make_unique<dispatch::TSocketDispatcher>(dispatch::TServingContext{&FRows, &FErrors, nullptr});
    FPort->Open();
    OnClient([this] { FConnection = std::make_unique<client::TConnection>("127.0.0.1", FPort->LocalPort()); });
  }
  ~TBenchServer() {
    OnClient([this] { FConnection.reset(); });
    FPort.reset();
    FServer.reset();
    ::unsetenv("SOCKETSERVER_SYSROOT");
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

  client::TConnection& Connection() { return *FConnection; }

  // Runs work on a client thread while this thread serves its queue.
  void OnClient(const std::function<void()>& work) {
    com::TEvent done;
    std::thread client([&] {
      work();
      done.Set();
    });
    com::JoinServing(client, done);
  }

 private:
  com::TMainThreadBinding FMainThread;
  std::string FFolder;
  std::unique_ptr<appserver::TComServer> FServer;
  dispatch::TConnectionRows FRows;
  TQuietErrors FErrors;
  std::unique_ptr<dispatch::TSocketDispatcher> FPort;
  std::unique_ptr<client::TConnection> FConnection;
};

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Argument: objects kept alive meanwhile (with none, every release closes the
// database's last attachment and the next creation opens the database again).
void ObjectCreateRelease(benchmark::State& state) {
  TBenchServer server;
  std::vector<client::TObject> others;
  server.OnClient([&] {
    for (std::int64_t i = 0; i < state.range(0); ++i)
      others.push_back(server.Connection().Create(protocol::kAppServerProgId));
  });
  for (auto _ : state) {
    Clock::duration elapsed{};
    server.OnClient([&] {
      const auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        client::TObject layer = server.Connection().Create(protocol::kAppServerProgId);
        layer.Release();
      }
      elapsed = Clock::now() - start;
    });
    state.SetIterationTime(Seconds(elapsed));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  server.OnClient([&] { others.clear(); });
}
BENCHMARK(ObjectCreateRelease)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void OpenqryRoundTrip(benchmark::State& state) {
  TBenchServer server;
  client::TObject layer;
  server.OnClient([&] { layer = server.Connection().Create(protocol::kAppServerProgId); });
  for (auto _ : state) {
    Clock::duration elapsed{};
    bool allTrue = true;
    server.OnClient([&] {
      const auto start = Clock::now();
      for (int i = 0; i < kBatch * 10; ++i)
        allTrue = layer.Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"}).ToBool() && allTrue;
      elapsed = Clock::now() - start;
    });
    if (!allTrue) state.SkipWithError("openqry answered false");
    state.SetIterationTime(Seconds(elapsed));
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 10);
  server.OnClient([&] { layer = client::TObject(); });
}
BENCHMARK(OpenqryRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void EmptyCall(benchmark::State& state) {
  TBenchServer server;
  // The sample class library, registered under the benchmark's machine root.
  if (std::system(SS_REGSVR_PATH " -s " SS_ORDERBOOK_PATH) != 0) {
    state.SkipWithError("regsvr could not register the sample");
    return;
  }
  client::TObject object;
  std::function<void()> call;
  server.OnClient([&] {
    if (state.range(0) == 0) {
      object = server.Connection().Create(protocol::kAppServerProgId);
      call = [&] { object.Call("lastError", {u"openqry"}); };
      state.SetLabel("operationLayer.lastError");
    } else {
      object = server.Connection().Create("Samples.OrderBook");
      if (state.range(0) == 1) {
        call = [&] { object.Call("OrderCount"); };
        state.SetLabel("OrderBook.OrderCount");
      } else {
        for (int i = 0; i < 1000; ++i) object.Call("Place", {"buy", 1.0 + i, 1});
        call = [&] { object.Call("Prices", {"buy"}); };
        state.SetLabel("OrderBook.Prices (1,000 doubles)");
      }
    }
  });
  for (auto _ : state) {
    Clock::duration elapsed{};
    server.OnClient([&] {
      const auto start = Clock::now();
      for (int i = 0; i < kBatch * 10; ++i) call();
      elapsed = Clock::now() - start;
    });
    state.SetIterationTime(Seconds(elapsed));
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 10);
  server.OnClient([&] { object = client::TObject(); });
}
BENCHMARK(EmptyCall)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
