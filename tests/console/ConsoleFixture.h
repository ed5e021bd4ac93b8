// The console tests' fixture: a fresh machine root, the test thread bound as
// the main thread with its COM apartment and its queue served by Qt's event
// loop (as the program serves it), an operator notice that records every box
// and answers from a script, and verbs to make the window, store ports,
// connect clients and wait while Qt runs. The window's widgets are reached
// through TConsoleDriver only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/MainForm.h"
#include "console/QueuePump.h"
#include "platform/comrt/Synchronize.h"
#include "platform/net/WinSocket.h"
#include "support/ScriptedNotice.h"
#include "support/TempSysRoot.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::console::test {

// Records boxes and reports; answers boxes from a script, then with the
// box's default button.
using TRecordingNotice = ss::testing::TScriptedNotice;

class ConsoleFixture : public ::testing::Test {
 public:
  // Lets Qt's event loop go idle once (the commands' rules run then).
  static void RunIdle();

 protected:
  void SetUp() override;
  void TearDown() override;

  // The window with the fixture's notice and a Terminate that records.
  TfrmMain& MakeForm(TConsoleOptions options = {});
  // A port free now that no outgoing connection can take (support/UnusedPort.h).
  static std::uint16_t FreePort();
  // Stores a port section in the settings key (two or more make the list).
  static void StorePort(std::uint16_t port);
  // Stores the one port of a settings key without port sections.
  static void StoreOnlyPort(std::uint16_t port);
  // Whether the settings key holds a section.
  static bool StoredSection(const std::string& section);
  // Deletes the settings key (as if never saved).
  static void ForgetSettings();
  // A free port the property page takes (1..32767; the system's own choice
  // usually lies above).
  static std::uint16_t PagePort();
  // The port wanted when the system has it free now, else a free one.
  static std::uint16_t PortIfFree(std::uint16_t wanted);
  // Stores a port section with all four settings.
  static void StorePort(std::uint16_t port, int threadCacheSize, int timeout, const std::string& interceptGUID = {});
  // Connects a client to port and waits until the window shows rows.
  void Connect(std::uint16_t port, int rows);
  // The same from a given loopback address (127.0.0.2, ...).
  void ConnectFrom(const std::string& address, std::uint16_t port, int rows);
  // Whether the server closed client's connection (bounded wait).
  static bool ClosedByServer(const net::TWinSocket& client);
  // Runs Qt's event loop until done() holds or limit passes; returns done().
  static bool WaitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

  ss::testing::TTempSysRoot FRoot;
  std::unique_ptr<com::TMainThreadBinding> FMainThread;
  TRecordingNotice FNotice;
  std::unique_ptr<TQueuePump> FPump;
  std::unique_ptr<TfrmMain> FForm;
  std::vector<std::unique_ptr<net::TWinSocket>> FClients;
  int FTerminations = 0;
  bool FTerminationAgrees = true;
};

}  // namespace ss::console::test
