// A fixture for calls from the server into the client: ServeKeepers serves
// the test classes and both keepers (TestKeeper.h), the threaded one on a
// TKeeperThread the fixture owns; FLog is what the keepers' later calls got.
// The connection and the server end before the keeper thread does.
#pragma once

#include <memory>

#include "support/InterpreterFixture.h"
#include "support/TestKeeper.h"

namespace ss::protocol::test {

class KeeperFixture : public InterpreterFixture {
 protected:
  void TearDown() override {
    FClient.reset();
    FServer.reset();
  }

  void ServeKeepers(bool connect = true) {
    RegisterTestClasses(FSysRoot);
    RegisterKeeperClasses();
    FKeeperThread = std::make_unique<TKeeperThread>(FLog);
    struct TPublished {
      std::unique_ptr<TTestClassObjects> Classes;
      std::unique_ptr<TKeeperClassObjects> Keepers;
    };
    auto published = std::make_shared<TPublished>();
    TServeOptions options;
    options.OnStart = [published, count = FCount, log = FLog](TDataBlockInterpreter&) {
      published->Classes = std::make_unique<TTestClassObjects>(count);
      published->Keepers = std::make_unique<TKeeperClassObjects>(log);
    };
    options.OnEnd = [published] { *published = TPublished{}; };
    Serve(std::move(options), connect);
  }

  std::shared_ptr<TKeeperLog> FLog = std::make_shared<TKeeperLog>();
  std::unique_ptr<TKeeperThread> FKeeperThread;
};

}  // namespace ss::protocol::test
