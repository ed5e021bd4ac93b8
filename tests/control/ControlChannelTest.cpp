// The control channel over a real local socket with a handler of the test's:
// who is let in (a child process that drops to the account nobody), the
// limits on requests and connections, and the calls to the main thread.
#include "control/ControlChannel.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "control/Ctl.h"
#include "control/MainThreadCalls.h"
#include "platform/base/Errors.h"
#include "platform/comrt/Event.h"
#include "support/WaitUntil.h"

namespace ss::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Answers every request with its command; may hold requests until released.
class TTestHandler final : public IControlHandler {
 public:
  std::string Handle(const TControlRequest& request, const TPeer&, IControlReply& reply) override {
    ++Calls;
    if (Hold) {
      Entered.Set();
      Release.Wait(60000);
    }
    reply.Progress(50);
    return ResultLine({{"command", request.Command}});
  }
  std::atomic<int> Calls{0};
  bool Hold = false;
  com::TEvent Entered, Release;
};

// A client: sends text, returns everything until the server closes.
std::string Ask(const std::string& path, const std::string& text, bool send = true) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::string("connect: ") + std::strerror(errno);
  }
  if (send) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer;
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 20000) <= 0) break;
    char buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return answer;
}

std::string Request(const std::string& command) {
  TControlRequest request;
  request.Command = command;
  return RequestLine(request);
}

class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ss-control-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
    FSettings.SocketPath = FFolder + "/run/control.sock";
    FSettings.Report = [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(FLock);
      FReports.push_back(line);
    };
  }
  void TearDown() override {
    FChannel.reset();
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }
  TControlChannel& Open() {
    FChannel = std::make_unique<TControlChannel>(FSettings, FHandler);
    FChannel->Open();
    return *FChannel;
  }
  std::vector<std::string> Reports() {
    const std::lock_guard<std::mutex> lock(FLock);
    return FReports;
  }

  std::string FFolder;
  TControlChannelSettings FSettings;
  TTestHandler FHandler;
  std::unique_ptr<TControlChannel> FChannel;
  std::mutex FLock;
  std::vector<std::string> FReports;  // guarded by FLock
};

TEST_F(ControlChannelTest, ServesARequestOnASocketOfTheOwnerAndGroupOnly) {
  const std::string path = Open().Path();
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, kControlSocketMode);
  EXPECT_EQ(Ask(path, Request("status")),
            ProgressLine(50) + ResultLine({{"command", "status"}}));
  FChannel->Close();
  EXPECT_FALSE(fs::exists(path)) << "the socket stays after the close";
}

TEST_F(ControlChannelTest, RefusesRequestsItCannotTake) {
  FSettings.RequestDeadline = 200ms;
  const std::string path = Open().Path();
  const struct {
    const char* Name;
    std::string Text;
    bool Send;
    std::string Error;
  } cases[] = {
      {"too long", std::string(kMaxRequestBytes + 10, 'x'), true, "the request is longer than 4096 bytes"},
      {"not JSON", "status\n", true, "the request is not a JSON object"},
      {"another version", R"({"version":9,"command":"status"})" "\n", true,
       "unsupported protocol version 9 (this server speaks 1)"},
      {"nothing sent", "", false, "no request within 200 ms"},
      {"cut short", R"({"version":1,)", true, "no request within 200 ms"},
  };
  for (const auto& test : cases) EXPECT_EQ(Ask(path, test.Text, test.Send), ErrorLine(test.Error)) << test.Name;
  EXPECT_EQ(FHandler.Calls, 0);
  // And it goes on serving.
  EXPECT_EQ(Ask(path, Request("ports")), ProgressLine(50) + ResultLine({{"command", "ports"}}));
}

TEST_F(ControlChannelTest, ServesAtMostTheCapAtATime) {
  FSettings.MaxConnections = 1;
  FHandler.Hold = true;
  const std::string path = Open().Path();
  std::string first;
  std::thread held([&] { first = Ask(path, Request("backup")); });
  ASSERT_TRUE(FHandler.Entered.Wait(20000));
  EXPECT_EQ(Ask(path, Request("status")), ErrorLine("the server is busy with 1 other control connections; try again"));
  FHandler.Release.Set();
  held.join();
  EXPECT_EQ(first, ProgressLine(50) + ResultLine({{"command", "backup"}}));
}

TEST(ControlPeerTest, RootTheServersAccountAndItsGroupMayUseIt) {
  const uid_t server = 1234;
  const gid_t group = 4321;
  const struct {
    TPeer Peer;
    bool Allowed;
  } cases[] = {
      {{1, 0, 0}, true},                // root
      {{1, server, 99}, true},          // the server's account
      {{1, 5000, group}, true},         // a process of the server's group
      {{1, kNobody, kNobody}, false},   // anyone else
  };
  for (const auto& test : cases)
    EXPECT_EQ(PeerAllowed(test.Peer, server, group), test.Allowed) << test.Peer.Uid << "/" << test.Peer.Gid;
}

// The server listens in systemd's runtime folder when it has one; ctl looks
// where the installed service's is, whatever its own environment says.
TEST(ControlPeerTest, TheSocketIsInTheRuntimeFolder) {
  const std::string root = "/tmp/ss-root-of-test";
  ::setenv("SOCKETSERVER_SYSROOT", root.c_str(), 1);
  const struct {
    const char* Runtime;  // nullptr: unset
    std::string Server;
  } cases[] = {
      {nullptr, root + "/run/socketserver/control.sock"},
      {"/run/socketserver", "/run/socketserver/control.sock"},
      {"/run/one/:/run/two", "/run/one/control.sock"},
      {"relative", root + "/run/socketserver/control.sock"},
  };
  for (const auto& test : cases) {
    if (test.Runtime != nullptr) ::setenv("RUNTIME_DIRECTORY", test.Runtime, 1);
    else ::unsetenv("RUNTIME_DIRECTORY");
    EXPECT_EQ(ControlSocketPath(), test.Server) << (test.Runtime ? test.Runtime : "unset");
    EXPECT_EQ(DefaultClientSocketPath(), root + "/run/socketserver/control.sock");
  }
  ::unsetenv("RUNTIME_DIRECTORY");
  ::unsetenv("SOCKETSERVER_SYSROOT");
}

// A user outside the group: the socket's mode keeps them out; should the
// mode let them reach it, the peer rule refuses them, and the refusal is
// reported (once per burst).
TEST_F(ControlChannelTest, AUserOutsideTheGroupIsRefusedAndReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Children made before any thread of the channel, each waiting for its
  // turn; each runs `ctl status` as nobody and ends with its exit status.
  auto child = [&](int& go) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[1]);
      char byte = 0;
      if (::read(fds[0], &byte, 1) != 1) ::_exit(100);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(101);
      std::ostringstream out, err;
      ::_exit(RunCtl({"--socket", FSettings.SocketPath, "status"}, out, err));
    }
    ::close(fds[0]);
    go = fds[1];
    return pid;
  };
  auto run = [](pid_t pid, int go) {
    EXPECT_EQ(::write(go, "g", 1), 1);
    ::close(go);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  int goDenied = -1, goRefused = -1;
  const pid_t denied = child(goDenied);
  const pid_t refused = child(goRefused);
  const std::string path = Open().Path();
  ::chmod(FFolder.c_str(), 0755);
  ::chmod((FFolder + "/run").c_str(), 0755);

  EXPECT_EQ(run(denied, goDenied), kCtlDenied) << "the socket's mode let nobody connect";
  EXPECT_TRUE(Reports().empty()) << "nobody reached the socket, nothing to report";

  ::chmod(path.c_str(), 0666);
  EXPECT_EQ(run(refused, goRefused), kCtlDenied);
  EXPECT_EQ(FHandler.Calls, 0);
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return !Reports().empty(); }, 20s));
  EXPECT_NE(Reports().front().find("control channel: refused user 65534"), std::string::npos) << Reports().front();
}

// ---- the calls to the main thread ----

class MainThreadCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FMain = std::thread([this] {
      FQueue = com::TMessageQueue::Current();
      FMainId = std::this_thread::get_id();
      FReady.Set();
      com::MSG message;
      while (FQueue->Get(message)) com::TMessageQueue::Dispatch(message);
    });
    FReady.Wait(20000);
    FCalls = std::make_unique<TMainThreadCalls>(FQueue);
  }
  void TearDown() override {
    FQueue->PostQuit(0);
    FMain.join();
  }
  std::thread FMain;
  std::shared_ptr<com::TMessageQueue> FQueue;
  std::thread::id FMainId;
  com::TEvent FReady;
  std::unique_ptr<TMainThreadCalls> FCalls;
};

TEST_F(MainThreadCallsTest, WorkRunsOnTheMainThreadAndItsErrorComesBack) {
  std::thread::id ranOn;
  FCalls->Run([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, FMainId);
  try {
    FCalls->Run([] { throw EError("refused"); });
    FAIL() << "no error";
  } catch (const EError& error) {
    EXPECT_STREQ(error.what(), "refused");
  }
}

TEST_F(MainThreadCallsTest, StopReleasesTheWaitingAndNothingRunsAfterIt) {
  // The busy work still runs on the main thread after the test body has
  // ended; it owns its events.
  auto busy = std::make_shared<com::TEvent>();
  auto release = std::make_shared<com::TEvent>();
  // The main thread is busy with something else.
  std::thread other([&] {
    // Released by the Stop too, while its work goes on.
    EXPECT_THROW(FCalls->Run([busy, release] {
      busy->Set();
      release->Wait(60000);
    }),
                 EError);
  });
  ASSERT_TRUE(busy->Wait(20000));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  std::string error;
  std::thread waiting([&] {
    try {
      FCalls->Run([ran] { *ran = true; });
    } catch (const EError& e) {
      error = e.what();
    }
  });
  // The waiting call is queued behind the busy one; Stop releases it.
  FCalls->Stop();
  waiting.join();
  EXPECT_EQ(error, "the server is shutting down");
  // The busy call's caller is released while its work still runs.
  other.join();
  release->Set();
  // A call after Stop is refused at once.
  EXPECT_THROW(FCalls->Run([] {}), EError);
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace ss::control
