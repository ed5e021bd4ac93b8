// Calls into the client's objects over a loopback connection, served by the
// protocol tests' serving loop, measured from the client library:
//
//   PlainRequest          one request the server answers itself (baseline)
//   CallIntoClient        a request during which the server looks up a name
//                         on the client's object and invokes it: three round
//                         trips, two of them started by the server
//   CallIntoClientMarshalled  the same from a keeper on a thread of its own,
//                         its calls carried to the connection thread
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/ClientObject.h"
#include "client/Connection.h"
#include "platform/text/Text.h"
#include "support/LoopbackServer.h"
#include "support/TestKeeper.h"

namespace {

using namespace ss;
using namespace ss::protocol::test;

// A registry root of its own, removed at the end.
class TBenchRoot {
 public:
  TBenchRoot() {
    char folder[] = "/tmp/ss-callback-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    FFolder = folder;
    ::setenv("SOCKETSERVER_SYSROOT", FFolder.c_str(), 1);
    RegisterKeeperClasses();
  }
  ~TBenchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

 private:
  std::string FFolder;
};

// A served connection with a keeper (threaded or not) holding a client
// object whose Ping answers "pong".
class TCallbackSetup {
 public:
  explicit TCallbackSetup(bool threaded) {
    static TBenchRoot root;
    auto keepers = std::make_shared<std::unique_ptr<TKeeperClassObjects>>();
    TServeOptions options;
    options.OnStart = [keepers, log = FLog](protocol::TDataBlockInterpreter&) {
      *keepers = std::make_unique<TKeeperClassObjects>(log);
    };
    options.OnEnd = [keepers] { keepers->reset(); };
    FKeeperThread = std::make_unique<TKeeperThread>(FLog);
    FServer = std::make_unique<TLoopbackServer>(std::move(options));
    FConnection = std::make_unique<client::TConnection>("127.0.0.1", FServer->Port());
    Keeper = FConnection->Create(text::Utf16ToUtf8(threaded ? kThreadedKeeperProgId : kKeeperProgId));
    Keeper.Call("Keep", {client::MakeClientObject({{"Ping", [](client::TCallArgs&) {
                                                     return com::TVariant(u"pong");
                                                   }}})});
  }
  ~TCallbackSetup() {
    Keeper = client::TObject();
    FConnection.reset();
    FServer.reset();
  }

  client::TObject Keeper;

 private:
  std::shared_ptr<TKeeperLog> FLog = std::make_shared<TKeeperLog>();
  std::unique_ptr<TKeeperThread> FKeeperThread;
  std::unique_ptr<TLoopbackServer> FServer;
  std::unique_ptr<client::TConnection> FConnection;
};

void PlainRequest(benchmark::State& state) {
  TCallbackSetup setup(false);
  const com::DISPID id = setup.Keeper.DispIdOf("ThreadId");
  for (auto _ : state) benchmark::DoNotOptimize(setup.Keeper.Invoke(id, com::DISPATCH_METHOD));
  state.SetItemsProcessed(state.iterations());
}

void CallIntoClient(benchmark::State& state, bool threaded) {
  TCallbackSetup setup(threaded);
  const com::DISPID id = setup.Keeper.DispIdOf("CallKept");
  for (auto _ : state) {
    client::TInvokeResult result = setup.Keeper.Invoke(id, com::DISPATCH_METHOD, {"Ping"});
    if (result.Result != com::S_OK) state.SkipWithError("the call into the client failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PlainRequest)->UseRealTime();
BENCHMARK_CAPTURE(CallIntoClient, SameThread, false)->Name("CallIntoClient")->UseRealTime();
BENCHMARK_CAPTURE(CallIntoClient, Marshalled, true)->Name("CallIntoClientMarshalled")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
