// The socket server as the program runs it, inside the test process: the COM
// server part publishing operationLayer over a fresh site database and one
// listening port (a port the system chooses). Clients are the client library
// on threads of their own, while the test's thread stands in for the main
// thread and serves its queue (object creation is carried there).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "appserver/comserver/ComServerFixture.h"
#include "client/Connection.h"
#include "dispatch/ConnectionRows.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/comrt/Synchronize.h"

namespace ss::appserver::testing {

class TSocketServerFixture : public TComServerFixture {
 protected:
  void SetUp() override {
    TComServerFixture::SetUp();
    FMainThread = std::make_unique<com::TMainThreadBinding>();
  }
  void TearDown() override {
    FPort.reset();  // closes here, serving the connection threads' last calls
    FServer.reset();
    FMainThread.reset();
    TComServerFixture::TearDown();
  }

  // Starts the COM server part (with these switches) and opens the port.
  void StartServing(std::vector<std::string> arguments = {}) {
    ASSERT_TRUE(StartServer(std::move(arguments)));
    FPort = std::make_unique<dispatch::TSocketDispatcher>(dispatch::TServingContext{&FRows, &FServingErrors, nullptr});
    FPort->Open();
    ASSERT_TRUE(FPort->Active());
  }
  std::uint16_t Port() const { return FPort->LocalPort(); }

  // Runs a client on a thread of its own while this thread serves its queue;
  // a failure inside the client fails the test with its message.
  void RunClient(const std::function<void(client::TConnection&)>& work,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    TClient client(*this, work);
    client.Join(limit);
  }

  // A client running on its own thread from construction to Join.
  class TClient {
   public:
    TClient(TSocketServerFixture& fixture, std::function<void(client::TConnection&)> work)
        : FThread([this, port = fixture.Port(), work = std::move(work)] {
            try {
              client::TConnection connection("127.0.0.1", port);
              work(connection);
            } catch (const std::exception& error) {
              FFailure = error.what();
            }
            FEnded.Set();
          }) {}
    ~TClient() {
      if (FThread.joinable()) Join(std::chrono::seconds(60));
    }
    bool Ended() const { return FEnded.IsSet(); }
    void Join(std::chrono::milliseconds limit) {
      const bool ended = com::WaitForEventServing(FEnded, static_cast<com::DWORD>(limit.count()));
      EXPECT_TRUE(ended) << "the client did not end in time";
      if (!ended) com::WaitForEventServing(FEnded, com::INFINITE);
      FThread.join();
      EXPECT_EQ(FFailure, "") << "the client failed";
    }

   private:
    com::TEvent FEnded;
    std::string FFailure;
    std::thread FThread;
  };

  std::unique_ptr<com::TMainThreadBinding> FMainThread;
  dispatch::TConnectionRows FRows;
  TScriptedNotice FServingErrors;
  std::unique_ptr<dispatch::TSocketDispatcher> FPort;
};

}  // namespace ss::appserver::testing
