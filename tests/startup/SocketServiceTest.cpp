// The service served under a stand-in for systemd: the test binds the
// notification socket and drives the controls.
#include "startup/SocketService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <memory>
#include <stdexcept>

#include "ServiceFakes.h"
#include "support/TempSysRoot.h"
#include "platform/service/NotifySocket.h"
#include "startup/ServiceApplication.h"
#include "support/ScriptedNotice.h"

namespace ss::startup {
namespace {

using namespace ss::service;
using testing::TEvent;
using testing::TFakeApplication;
using testing::TMemoryEventLog;
using ss::testing::TScriptedNotice;

// The application's stand-in, able to fail in the service's handlers.
class TFailingApplication final : public IServiceApplication {
 public:
  // Holds a reference to the wrapped application, so that application must outlive this wrapper.
  // The fixture declares FApplication before FHandlers for this reason.
  explicit TFailingApplication(TFakeApplication& inner) : FInner(inner) {}
  // These are atomic because the test thread sets them while the service's handler thread reads
  // them.
  std::atomic<bool> FailStart{false};
  std::atomic<bool> FailQuit{false};
  void PostConsoleStart() override {
    // The throw comes before the inner post, so a failed start never queues a console start. This
    // is why ConsoleStarts stays 0 in the test at 462.
    if (FailStart) throw std::runtime_error("no console window");
    FInner.PostConsoleStart();
  }
  void PostQuit() override {
    if (FailQuit) throw std::runtime_error("queue closed");
    FInner.PostQuit();
  }
  void ProcessMessages() override { FInner.ProcessMessages(); }
  void Terminate() override { FInner.Terminate(); }
  void RouteErrors(std::function<void(const std::string&)> report) override { FInner.RouteErrors(std::move(report)); }

 private:
  TFakeApplication& FInner;
};

class SocketServiceTest : public ::testing::Test {
 protected:
  // Runs the whole service application on another thread while the test thread acts as systemd
  // through FNotify and FController. FRun is declared last, so it is destroyed first. The
  // destructor of a future from std::async waits for the run, so the members the lambda uses are
  // still alive while it finishes.
  void Start() {
    FRun = std::async(std::launch::async, [this] {
      // Both the application and the service get FHandlers, not FApplication, so the Fail flags
      // reach their handlers. The executable path's file name "socketserver" is the event source
      // for errors from the application.
      TServiceApplication application({FController, FEventLog, FNotice, FHandlers, "/opt/socketserver/socketserver"});
      application.CreateService(std::make_unique<TSocketService>(FController, FEventLog, FHandlers, ""));
      return application.Run({});
    });
  }
  // Records a failure if the run has not finished within 30 s. get then returns the exit code, or
  // rethrows an exception raised by the run.
  int Finish() {
    EXPECT_EQ(FRun.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return FRun.get();
  }

  ss::testing::TTempSysRoot FRoot;
  ss::testing::TNotifySocket FNotify;
  TSystemdServiceController FController;
  TMemoryEventLog FEventLog;
  TScriptedNotice FNotice;
  TFakeApplication FApplication;
  TFailingApplication FHandlers{FApplication};
  std::future<int> FRun;
};

TEST_F(SocketServiceTest, StartsTheConsoleReportsRunningAndStopsOnStop) {
  Start();
  // ReceiveUntil returns every message up to the one containing the text, joined by '|'. Starting
  // reports check points 0 and 1, each extending the timeout by 5000000 µs, which is the 5 s wait
  // hint. READY=1 follows.
  EXPECT_EQ(FNotify.ReceiveUntil("READY=1"),
            "STATUS=Starting (check point 0)\nEXTEND_TIMEOUT_USEC=5000000|"
            "STATUS=Starting (check point 1)\nEXTEND_TIMEOUT_USEC=5000000|"
            "READY=1\nSTATUS=Running");
  // An interrogation only repeats the current state, here a single running report.
  FController.PostControl(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(FNotify.ReceiveUntil("READY=1"), "READY=1\nSTATUS=Running");
  FController.PostControl(SERVICE_CONTROL_STOP);
  EXPECT_EQ(FNotify.ReceiveUntil("STATUS=Stopped"),
            "STOPPING=1\nSTATUS=Stopping (check point 0)\nEXTEND_TIMEOUT_USEC=5000000|STATUS=Stopped");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(FApplication.ConsoleStarts, 1);
  EXPECT_EQ(FApplication.Terminations, 1);
  EXPECT_TRUE(FEventLog.Events().empty());
  EXPECT_TRUE(FNotice.Boxes.empty());
}

TEST_F(SocketServiceTest, TermSignalStopsTheService) {
  Start();
  FNotify.ReceiveUntil("READY=1");
  ::kill(::getpid(), SIGTERM);
  // SIGTERM goes to the whole test process. The controller turns it into the same stop a STOP
  // control gives.
  FNotify.ReceiveUntil("STOPPING=1");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(FApplication.QuitsPosted(), 2);  // the stop handler's and the dispatcher's
}

TEST_F(SocketServiceTest, ShutdownEndsWithoutTheStopHandler) {
  Start();
  FNotify.ReceiveUntil("READY=1");
  // A shutdown still ends with Stopped and one Terminate, but without the stop handler's quit.
  FController.PostControl(SERVICE_CONTROL_SHUTDOWN);
  FNotify.ReceiveUntil("STATUS=Stopped");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(FApplication.QuitsPosted(), 1);  // the dispatcher's only
  EXPECT_EQ(FApplication.Terminations, 1);
}

TEST_F(SocketServiceTest, AConsoleStartErrorGoesToTheEventLogAndTheServiceRuns) {
  // The fake's loop catches this throw and passes it to the route the service application set with
  // RouteErrors. It lands in the event log under "socketserver", unlike the service's own entries
  // under "SocketServer".
  FApplication.OnConsoleStart = [] { throw std::runtime_error("打开 211 端口  发生: Address in use 错误"); };
  Start();
  FNotify.ReceiveUntil("READY=1");
  // The console starts on the main loop, beside the service's own reports.
  EXPECT_TRUE(FEventLog.WaitForEvents(1, std::chrono::seconds(20)));
  FController.PostControl(SERVICE_CONTROL_INTERROGATE);
  // Proves the console error did not end the service: an interrogation still answers running.
  FNotify.ReceiveUntil("READY=1");  // still running
  EXPECT_EQ(FEventLog.Events(), (std::vector<TEvent>{{"socketserver", "打开 211 端口  发生: Address in use 错误"}}));
  FController.PostControl(SERVICE_CONTROL_STOP);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SocketServiceTest, AFailingStartHandlerIsLoggedAndTheServiceStops) {
  FHandlers.FailStart = true;
  Start();
  FNotify.ReceiveUntil("STATUS=Stopped");
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(FEventLog.Events(), (std::vector<TEvent>{{"SocketServer", "Service failed on start: no console window"}}));
  EXPECT_EQ(FApplication.ConsoleStarts, 0);
}

TEST_F(SocketServiceTest, AFailingStopHandlerIsLoggedAndTheStateBeforeReportedAgain) {
  Start();
  FNotify.ReceiveUntil("READY=1");
  FHandlers.FailQuit = true;
  FController.PostControl(SERVICE_CONTROL_STOP);
  // When the stop handler throws, the stop pending report is followed by the state from before,
  // running again, and the error is logged.
  EXPECT_EQ(FNotify.ReceiveUntil("READY=1"),
            "STOPPING=1\nSTATUS=Stopping (check point 0)\nEXTEND_TIMEOUT_USEC=5000000|READY=1\nSTATUS=Running");
  EXPECT_EQ(FEventLog.Events(), (std::vector<TEvent>{{"SocketServer", "Service failed on stop: queue closed"}}));
  // Cleared so the second stop can post its quit. Otherwise the run would not end and Finish would
  // time out.
  FHandlers.FailQuit = false;
  FController.PostControl(SERVICE_CONTROL_STOP);
  EXPECT_EQ(Finish(), 0);
}

TEST_F(SocketServiceTest, AQuitOfTheApplicationsOwnStopsTheServiceToo) {
  Start();
  FNotify.ReceiveUntil("READY=1");
  // Posted on the fake directly, bypassing the failing wrapper. Ending the message loop from
  // inside the application still brings the service to Stopped.
  FApplication.PostQuit();
  FNotify.ReceiveUntil("STATUS=Stopped");
  EXPECT_EQ(Finish(), 0);
}

// The service main procedure against a controller that refuses.
class TRefusingController final : public IServiceController {
 public:
  // The value registration returns. Set it to an error to make Main give up before any status
  // report.
  DWORD RegisterError = NO_ERROR;
  std::vector<SERVICE_STATUS> Reports;
  THandlerProc Handler;
  // set_value can be called only once, so this controller suits a single call to Main.
  std::promise<void> Registered;  // kept when the handler has been registered
  DWORD StartServiceCtrlDispatcher(const std::string&, TServiceMainProc) override { return NO_ERROR; }
  DWORD RegisterServiceCtrlHandler(const std::string&, THandlerProc handler) override {
    Handler = std::move(handler);
    Registered.set_value();
    return RegisterError;
  }
  DWORD SetServiceStatus(const SERVICE_STATUS& status) override {
    Reports.push_back(status);
    // Every status report fails, so each of the five reports in the test at 524 adds an event log
    // entry.
    return ERROR_ACCESS_DENIED;
  }
};

TEST(ServiceMainTest, HandlerRegistrationFailureIsLoggedAndNothingStarts) {
  TRefusingController controller;
  controller.RegisterError = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  TMemoryEventLog log;
  TFakeApplication application;
  TSocketService service(controller, log, application, "");
  // Main runs on the test thread here because failed registration makes it return without waiting
  // for a control.
  service.Main({"SocketServer"});
  EXPECT_TRUE(controller.Reports.empty());
  EXPECT_EQ(log.Events(), (std::vector<TEvent>{
                              {"SocketServer", "The service process could not connect to the service controller."}}));
  // The arguments Main received are kept even though the service never started.
  EXPECT_EQ(service.Params(), std::vector<std::string>{"SocketServer"});
}

TEST(ServiceMainTest, StatusReportsCarryTypeControlsAndCheckPointsAndFailuresAreLogged) {
  TRefusingController controller;
  TMemoryEventLog log;
  TFakeApplication application;
  TSocketService service(controller, log, application, "");
  // Main blocks until a stop arrives, so it runs on its own thread while the test plays the
  // controller.
  std::thread main([&] { service.Main({"SocketServer"}); });
  // The handler queues; the service thread takes the stop once running.
  const bool registered =
      controller.Registered.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(registered);
  // The handler is called only when registration happened. Otherwise it is still empty, and
  // calling it would throw.
  if (registered) controller.Handler(SERVICE_CONTROL_STOP);
  main.join();
  ASSERT_EQ(controller.Reports.size(), 5u);
  const DWORD states[] = {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                          SERVICE_STOPPED};
  const DWORD checkPoints[] = {0, 1, 0, 0, 0};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& report = controller.Reports[i];
    EXPECT_EQ(report.dwCurrentState, states[i]) << i;
    EXPECT_EQ(report.dwCheckPoint, checkPoints[i]) << i;
    EXPECT_EQ(report.dwServiceType, 0x110u);
    EXPECT_EQ(report.dwWaitHint, 5000u);
    EXPECT_EQ(report.dwWin32ExitCode, 0u);
    // No controls are accepted while starting. In every later state stop and shutdown are
    // accepted.
    EXPECT_EQ(report.dwControlsAccepted,
              states[i] == SERVICE_START_PENDING ? 0u : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  }
  EXPECT_EQ(log.Events().size(), 5u);
  EXPECT_EQ(log.Events()[0], (TEvent{"SocketServer", "Access is denied."}));
}

TEST(ServiceTextTest, FailureEntries) {
  EXPECT_EQ(ControlFailedText(SERVICE_CONTROL_STOP, "x"), "Service failed on stop: x");
  EXPECT_EQ(ControlFailedText(SERVICE_CONTROL_INTERROGATE, "x"), "Service failed on interrogate: x");
  EXPECT_EQ(ControlFailedText(SERVICE_CONTROL_SHUTDOWN, "x"), "Service failed on shutdown: x");
  // A code without a name of its own is written as a custom message with its number.
  EXPECT_EQ(ControlFailedText(200, "x"), "Service failed in custom message(200): x");
}

}  // namespace
}  // namespace ss::startup
