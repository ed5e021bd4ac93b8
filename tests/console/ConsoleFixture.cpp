/*
 * Carries out the fixture's verbs on top of a freshly bound main thread. SetUp binds the test
 * thread as the main thread, enters COM and builds a queue pump that hands each queued message to
 * the window, if there is one; TearDown takes these down in the reverse order. The settings
 * helpers each open a new TSettingsStore and name a port's section by its decimal number. Connect
 * and ConnectFrom keep their client sockets in FClients and let Qt's loop run through WaitFor
 * until the window counts the expected rows.
 */
#include "ConsoleFixture.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "dispatch/SettingsStore.h"
#include "platform/comrt/Apartment.h"
#include "platform/net/ListenSocket.h"
#include "platform/registry/Registry.h"
#include "support/UnusedPort.h"

namespace ss::console::test {

void ConsoleFixture::SetUp() {
  FMainThread = std::make_unique<com::TMainThreadBinding>();
  com::CoInitialize(nullptr);
  FPump = std::make_unique<TQueuePump>(com::TMessageQueue::Current(), FNotice,
                                       [this](const com::MSG& message) {
                                         // The pump can deliver a message before MakeForm has run
                                         // or after FForm is reset; the null check drops such
                                         // messages.
                                         if (FForm) FForm->HandleMessage(message);
                                       },
                                       [] {});
}

void ConsoleFixture::TearDown() {
  // Clients go first, then the window, then the pump that feeds it, and COM and the main-thread
  // binding last, the reverse of SetUp.
  FClients.clear();
  // The window closes its ports, serving their threads' last calls.
  FForm.reset();
  FPump.reset();
  com::CoUninitialize();
  FMainThread.reset();
}

TfrmMain& ConsoleFixture::MakeForm(TConsoleOptions options) {
  options.Notice = &FNotice;
  // A Terminate given by the test is kept; the default counts each call in FTerminations and
  // answers FTerminationAgrees, so a test can refuse the termination.
  if (!options.Terminate) {
    options.Terminate = [this] {
      ++FTerminations;
      return FTerminationAgrees;
    };
  }
  if (options.ExecutablePath.empty()) options.ExecutablePath = "/opt/socket server/socketserver";
  // Without a given check, the tray is never available.
  if (!options.TrayAvailable) options.TrayAvailable = [] { return false; };
  FForm = std::make_unique<TfrmMain>(std::move(options));
  return *FForm;
}

std::uint16_t ConsoleFixture::FreePort() { return ss::testing::UnusedPort(); }

void ConsoleFixture::StorePort(std::uint16_t port) {
  dispatch::TSettingsStore store;
  // The section is the port in decimal: port 8080 gives section "8080" holding Port=8080.
  store.WriteInteger(std::to_string(port), "Port", port);
}

std::uint16_t ConsoleFixture::PagePort() { return ss::testing::UnusedPort(); }

std::uint16_t ConsoleFixture::PortIfFree(std::uint16_t wanted) {
  try {
    net::TListenSocket probe;
    // Opening a listening socket on wanted proves the port is free now; any exception from Open
    // falls back to FreePort.
    probe.Open(wanted);
    return wanted;
  } catch (const std::exception&) {
    return FreePort();
  }
}

void ConsoleFixture::StorePort(std::uint16_t port, int threadCacheSize, int timeout, const std::string& interceptGUID) {
  dispatch::TSettingsStore store;
  const std::string section = std::to_string(port);
  store.WriteInteger(section, "Port", port);
  store.WriteInteger(section, "ThreadCacheSize", threadCacheSize);
  store.WriteString(section, "InterceptGUID", interceptGUID);
  store.WriteInteger(section, "Timeout", timeout);
}

void ConsoleFixture::StoreOnlyPort(std::uint16_t port) {
  dispatch::TSettingsStore store;
  // Only the "Settings" section is written, so no per-port section exists.
  store.WriteInteger("Settings", "Port", port);
}

bool ConsoleFixture::StoredSection(const std::string& section) {
  dispatch::TSettingsStore store;
  for (const std::string& name : store.ReadSections()) {
    if (name == section) return true;
  }
  return false;
}

void ConsoleFixture::ForgetSettings() {
  registry::TRegistry reg;
  // The whole key goes, so StoredSection is false for every section until the window saves again.
  reg.DeleteKey(std::string(dispatch::TSettingsStore::kSettingsKey));
}

void ConsoleFixture::Connect(std::uint16_t port, int rows) {
  auto client = std::make_unique<net::TWinSocket>();
  client->Connect("127.0.0.1", port);
  FClients.push_back(std::move(client));
  // An ASSERT in this void helper returns only from the helper; the streamed count shows how many
  // rows there were when the wait gave up.
  ASSERT_TRUE(WaitFor([&] { return FForm->ConnectionCount() == rows; })) << FForm->ConnectionCount();
}

void ConsoleFixture::ConnectFrom(const std::string& address, std::uint16_t port, int rows) {
  // The socket is made by hand so it can be bound to the given address before connecting; FClients
  // keeps it with the other clients.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  auto client = std::make_unique<net::TWinSocket>(fd);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &local.sin_addr), 1);
  // Port 0 in local lets the system pick the source port, so only the address is fixed, e.g.
  // 127.0.0.2.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  FClients.push_back(std::move(client));
  ASSERT_TRUE(WaitFor([&] { return FForm->ConnectionCount() == rows; })) << FForm->ConnectionCount();
}

void ConsoleFixture::RunIdle() {
  QEventLoop loop;
  // The 20 ms single shot ends the loop, so queued and idle-time work gets one chance to run.
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

bool ConsoleFixture::ClosedByServer(const net::TWinSocket& client) {
  pollfd fd{client.Handle(), POLLIN, 0};
  // Waits up to 10 s for readability; recv returning 0 is an orderly close, while data or an error
  // gives false.
  if (::poll(&fd, 1, 10'000) != 1) return false;
  char byte = 0;
  return ::recv(client.Handle(), &byte, 1, 0) == 0;
}

bool ConsoleFixture::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // qWaitFor keeps processing events while it polls done; the limit goes in as whole milliseconds.
  return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

}  // namespace ss::console::test
