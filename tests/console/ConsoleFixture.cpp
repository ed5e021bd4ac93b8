#include "ConsoleFixture.h"

#include <QTest>

#include "dispatch/SettingsStore.h"
#include "platform/com/Apartment.h"
#include "platform/net/ListenSocket.h"
#include "platform/registry/Registry.h"

namespace ss::console::test {

void ConsoleFixture::SetUp() {
  FMainThread = std::make_unique<com::TMainThreadBinding>();
  com::CoInitialize(nullptr);
  FPump = std::make_unique<TQueuePump>(com::TMessageQueue::Current(), FNotice,
                                       [this](const com::MSG& message) {
                                         if (FForm) FForm->HandleMessage(message);
                                       },
                                       [] {});
}

void ConsoleFixture::TearDown() {
  FClients.clear();
  // The window closes its ports, serving their threads' last calls.
  FForm.reset();
  FPump.reset();
  com::CoUninitialize();
  FMainThread.reset();
}

TfrmMain& ConsoleFixture::MakeForm(TConsoleOptions options) {
  options.Notice = &FNotice;
  if (!options.Terminate) {
    options.Terminate = [this] {
      ++FTerminations;
      return FTerminationAgrees;
    };
  }
  if (options.ExecutablePath.empty()) options.ExecutablePath = "/opt/socket server/socketserver";
  if (!options.TrayAvailable) options.TrayAvailable = [] { return false; };
  FForm = std::make_unique<TfrmMain>(std::move(options));
  return *FForm;
}

std::uint16_t ConsoleFixture::FreePort() {
  net::TListenSocket probe;
  probe.Open(0);
  return probe.LocalPort();
}

void ConsoleFixture::StorePort(std::uint16_t port) {
  dispatch::TSettingsStore store;
  store.WriteInteger(std::to_string(port), "Port", port);
}

void ConsoleFixture::StoreOnlyPort(std::uint16_t port) {
  dispatch::TSettingsStore store;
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
  reg.DeleteKey(std::string(dispatch::TSettingsStore::kSettingsKey));
}

void ConsoleFixture::Connect(std::uint16_t port, int rows) {
  auto client = std::make_unique<net::TWinSocket>();
  client->Connect("127.0.0.1", port);
  FClients.push_back(std::move(client));
  ASSERT_TRUE(WaitFor([&] { return FForm->ConnectionCount() == rows; })) << FForm->ConnectionCount();
}

bool ConsoleFixture::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

}  // namespace ss::console::test
