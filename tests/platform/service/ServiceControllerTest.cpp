/*
 * Tests the controller that plays the Windows service dispatcher on top of systemd.
 * StartServiceCtrlDispatcher runs the service main with its arguments and returns after the main
 * returns. The main registers a handler, and SetServiceStatus sends each status to NOTIFY_SOCKET
 * as a message built by NotifyMessage. Controls posted with PostControl, or arriving as SIGTERM,
 * reach the handler. TNotifySocket plays systemd's side, so the tests follow the service's state
 * through the messages.
 */
#include "platform/service/ServiceController.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/service/NotifySocket.h"
#include "platform/service/SystemError.h"
#include "support/Sanitizers.h"

namespace ss::service {
namespace {

using ss::testing::TNotifySocket;

// Pending states give a STATUS line with the check point. A nonzero wait hint in milliseconds
// becomes EXTEND_TIMEOUT_USEC in microseconds, so 5000 becomes 5000000, and a hint of 0 is left
// out. Running adds READY=1, stop pending adds STOPPING=1, and stopped sends only its status.
TEST(NotifyMessageTest, EachStateItsMessage) {
  struct TCase {
    DWORD State, CheckPoint, WaitHint;
    const char* Message;
  } const cases[] = {
      {SERVICE_START_PENDING, 0, 5000, "STATUS=Starting (check point 0)\nEXTEND_TIMEOUT_USEC=5000000"},
      {SERVICE_START_PENDING, 2, 0, "STATUS=Starting (check point 2)"},
      {SERVICE_RUNNING, 0, 5000, "READY=1\nSTATUS=Running"},
      {SERVICE_STOP_PENDING, 1, 5000, "STOPPING=1\nSTATUS=Stopping (check point 1)\nEXTEND_TIMEOUT_USEC=5000000"},
      {SERVICE_STOPPED, 0, 0, "STATUS=Stopped"},
  };
  for (const auto& c : cases) {
    SERVICE_STATUS status;
    status.dwCurrentState = c.State;
    status.dwCheckPoint = c.CheckPoint;
    status.dwWaitHint = c.WaitHint;
    EXPECT_EQ(NotifyMessage(status), c.Message);
  }
}

// Without NOTIFY_SOCKET the dispatcher fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT before
// it runs the main, and registering a handler fails the same way.
TEST(ServiceControllerTest, WithoutSystemdTheDispatcherCannotConnect) {
  ::unsetenv("NOTIFY_SOCKET");
  TSystemdServiceController controller;
  bool ran = false;
  EXPECT_EQ(controller.StartServiceCtrlDispatcher("SocketServer", [&](const auto&) { ran = true; }),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_FALSE(ran);
  EXPECT_EQ(SysErrorMessage(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
            "The service process could not connect to the service controller.");
  EXPECT_EQ(controller.RegisterServiceCtrlHandler("SocketServer", [](DWORD) {}),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// A service main that runs until its handler gets stop, recording the controls.
class ServiceControllerRunTest : public ::testing::Test {
 protected:
  // Runs the dispatcher on a thread of its own through std::async, so the test thread can post
  // controls and read notifications. The handler records every control; on stop it reports stop
  // pending and wakes the main, which then reports stopped and returns, and that ends the
  // dispatcher.
  void StartDispatcher() {
    FResult = std::async(std::launch::async, [this] {
      return FController.StartServiceCtrlDispatcher("SocketServer", [this](const std::vector<std::string>& args) {
        FArguments = args;
        EXPECT_EQ(FController.RegisterServiceCtrlHandler("SocketServer", [this](DWORD control) {
          FControls.push_back(control);
          if (control == SERVICE_CONTROL_STOP) {
            Report(SERVICE_STOP_PENDING);
            // FStop is set under the mutex, so the main's wait predicate cannot miss the notify.
            std::lock_guard lock(FMutex);
            FStop = true;
            FStopped.notify_all();
          }
        }), NO_ERROR);
        // Running sends READY=1, which every test waits for before posting a control, so the
        // handler is registered by then.
        Report(SERVICE_START_PENDING);
        Report(SERVICE_RUNNING);
        std::unique_lock lock(FMutex);
        FStopped.wait(lock, [this] { return FStop; });
        // The mutex only guards FStop, so it is released before the final report.
        lock.unlock();
        Report(SERVICE_STOPPED);
      });
    });
  }
  void Report(DWORD state) {
    SERVICE_STATUS status;
    status.dwCurrentState = state;
    EXPECT_EQ(FController.SetServiceStatus(status), NO_ERROR);
  }

  TNotifySocket FNotify;
  TSystemdServiceController FController;
  std::future<DWORD> FResult;
  std::vector<std::string> FArguments;
  std::vector<DWORD> FControls;  // written on the dispatcher's thread, read after it returned
  std::mutex FMutex;
  std::condition_variable FStopped;
  bool FStop = false;
};

// Controls reach the handler in the order posted, the unknown code 200 included. The stop ends the
// dispatcher with NO_ERROR, and the main received the service name as its only argument.
TEST_F(ServiceControllerRunTest, PostedControlsReachTheHandlerAndStopEndsTheDispatcher) {
  StartDispatcher();
  FNotify.ReceiveUntil("READY=1");
  FController.PostControl(SERVICE_CONTROL_INTERROGATE);
  FController.PostControl(200);
  FController.PostControl(SERVICE_CONTROL_STOP);
  FNotify.ReceiveUntil("STOPPING=1");
  // The bounded wait makes a stop that never arrives fail the test instead of hanging it.
  ASSERT_EQ(FResult.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(FResult.get(), NO_ERROR);
  EXPECT_EQ(FControls, (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, 200, SERVICE_CONTROL_STOP}));
  EXPECT_EQ(FArguments, std::vector<std::string>{"SocketServer"});
  FNotify.ReceiveUntil("STATUS=Stopped");
}

// A SIGTERM to the process arrives as SERVICE_CONTROL_STOP. The disposition saved before is
// compared after the dispatcher returns, so the controller must put the process's own handling
// back.
TEST_F(ServiceControllerRunTest, TermSignalIsTheStopControl) {
  struct sigaction before{};
  ::sigaction(SIGTERM, nullptr, &before);
  StartDispatcher();
  FNotify.ReceiveUntil("READY=1");
  ::kill(::getpid(), SIGTERM);
  FNotify.ReceiveUntil("STOPPING=1");
  ASSERT_EQ(FResult.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(FResult.get(), NO_ERROR);
  EXPECT_EQ(FControls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  // The process's own handling of the signal is back.
  struct sigaction after{};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// systemd may stop a service the moment it has started it: a stop that
// comes before the service main has registered its handler waits for it.
// The main here takes its time before registering (the dispatcher has long
// taken the signal by then).
TEST(ServiceControllerEarlyStopTest, AStopBeforeTheHandlerIsRegisteredReachesIt) {
  if (ss::testing::kThreadCheckedBuild) GTEST_SKIP() << "the thread checker delays the stop signal past the window this test widens";
  TNotifySocket notify;
  TSystemdServiceController controller;
  std::vector<DWORD> controls;  // the dispatcher's thread only, read after it returned
  std::promise<void> stopped;
  const DWORD result = controller.StartServiceCtrlDispatcher("SocketServer", [&](const auto&) {
    // As in the program, the signal goes to the dispatcher's thread.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    ::kill(::getpid(), SIGTERM);
    // The sleep keeps the handler unregistered for 100 ms while the stop is pending. The stop must
    // be held and then delivered once the handler registers.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(controller.RegisterServiceCtrlHandler("SocketServer",
                                                    [&](DWORD control) {
                                                      controls.push_back(control);
                                                      if (control == SERVICE_CONTROL_STOP) stopped.set_value();
                                                    }),
              NO_ERROR);
    // Bounded: a lost stop fails the test instead of hanging it.
    EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  });
  EXPECT_EQ(result, NO_ERROR);
  // Exactly one stop: the early signal is neither dropped nor delivered twice.
  EXPECT_EQ(controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
}

// A second controller object is refused with ERROR_SERVICE_ALREADY_RUNNING while the first
// dispatcher runs, so that check does not depend on the object. The first dispatcher still stops
// normally afterwards.
TEST_F(ServiceControllerRunTest, OneDispatcherAtATime) {
  StartDispatcher();
  FNotify.ReceiveUntil("READY=1");
  TSystemdServiceController second;
  EXPECT_EQ(second.StartServiceCtrlDispatcher("SocketServer", [](const auto&) {}), ERROR_SERVICE_ALREADY_RUNNING);
  FController.PostControl(SERVICE_CONTROL_STOP);
  ASSERT_EQ(FResult.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(FResult.get(), NO_ERROR);
}

// Without a notify socket SetServiceStatus reports an error. Only that it is not NO_ERROR is
// checked.
TEST(ServiceControllerStatusTest, AStatusWithNoControllerFails) {
  ::unsetenv("NOTIFY_SOCKET");
  TSystemdServiceController controller;
  SERVICE_STATUS status;
  status.dwCurrentState = SERVICE_RUNNING;
  EXPECT_NE(controller.SetServiceStatus(status), NO_ERROR);
}

}  // namespace
}  // namespace ss::service
