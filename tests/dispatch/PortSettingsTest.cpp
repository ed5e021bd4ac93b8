// Loading and saving the port configuration end to end: a settings key
// prepared by the test, ports actually listening afterwards, and what a save
// leaves in the store.
#include "ServingFixture.h"
#include "StoreHelpers.h"
#include "TestClasses.h"
#include "dispatch/PortList.h"
#include "dispatch/PortSettings.h"
#include "platform/base/Errors.h"
#include "platform/net/ListenSocket.h"
#include "platform/text/Text.h"

namespace ss::dispatch::test {
namespace {

// Port numbers for stored sections. Each is above 65535 with its low sixteen
// bits 0, so a dispatcher given it listens on a port the system chooses: no
// test depends on a number that another program could take meanwhile.
constexpr int kPort = 65536;
constexpr int kOtherPort = 2 * 65536;  // "131072" sorts before "65536" as text

std::string Text(int number) { return std::to_string(number); }

// Loads and saves through the fixture's settings store, keeping a list that Reload replaces to
// imitate a fresh start.
class PortSettingsTest : public ServingFixture {
 protected:
  // Loads; an error is returned as its message ("" when none).
  std::string Load() {
    try {
      // A budget of the test's own: the process's stays as it is.
      FLoaded = Context();
      FLoaded.ReplyBudget = std::make_shared<protocol::TReplyBudget>();
      FLoaded.Connections = std::make_shared<TConnectionQuota>();
      // The load can throw part way, leaving the ports it made earlier in the list.
      LoadPortSettings(*FList, FLoaded);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // The context as the load left it (the reply limits read into it).
  TServingContext FLoaded;
  // Loads when the configuration names the default port 211, which another
  // program on the test machine may hold: then the load stops with the
  // wrapped bind error and the entry stays listed, inactive.
  void LoadDefaultPort() {
    const std::string error = Load();
    if (!error.empty()) {
      // rfind at 0 tests that the message starts with the wrapped text for port 211.
      EXPECT_EQ(error.rfind("打开 211 端口  发生: Windows socket error: ", 0), 0u) << error;
      EXPECT_NE(error.find("on API 'bind' 错误"), std::string::npos) << error;
    }
    ASSERT_EQ(FList->PortCount(), 1);
    EXPECT_EQ(FList->TextAt(0), "211");
    EXPECT_EQ(FList->PortAt(0).Port(), 211);
    // The port is open exactly when the load succeeded.
    EXPECT_EQ(FList->PortAt(0).Active(), error.empty());
  }
  void ExpectServes(TSocketDispatcher& port) {
    ASSERT_TRUE(port.Active());
    TTestClient client(port.LocalPort());
    // A remote call answered correctly proves that the port takes connections and serves requests.
    EXPECT_EQ(client.Invoke(client.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
  }
  // A fresh start: the old list closes and frees its ports.
  void Reload() {
    // The old list goes first, so its ports are closed before the new list exists.
    FList.reset();
    FList = std::make_unique<TPortList>(FRows);
  }
  void TearDown() override {
    FList.reset();
    ServingFixture::TearDown();
  }

  std::unique_ptr<TPortList> FList = std::make_unique<TPortList>(FRows);
};

// Without stored settings there is one port, 211, with cache 10, no GUID and timeout 0; ShowHost
// is off and RegisteredOnly on.
TEST_F(PortSettingsTest, FirstStartUsesPort211WithDefaultsAndSavesThem) {
  LoadDefaultPort();
  const TSocketDispatcher& port = FList->PortAt(0);
  EXPECT_EQ(port.ThreadCacheSize(), 10);
  EXPECT_EQ(port.InterceptGUID(), "");
  EXPECT_EQ(port.Timeout(), 0);
  EXPECT_FALSE(FRows.ShowHost());
  EXPECT_TRUE(FRows.RegisteredOnly());

  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  // Exactly two sections: the port's own and Settings, which holds only the two switches.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("211"),
            Texts({{"Port", "211"}, {"ThreadCacheSize", "10"}, {"InterceptGUID", ""}, {"Timeout", "0"}}));
  EXPECT_EQ(stored.at("Settings"), Texts({{"ShowHost", "0"}, {"RegisteredOnly", "1"}}));
}

TEST_F(PortSettingsTest, ASingleSettingsSectionGivesTheOnePortAndMovesOnSave) {
  // Only a Settings section: its Port value names the single port, and its other values, such as
  // Timeout, belong to that port.
  PutString("Settings", "Port", Text(kPort));
  PutString("Settings", "Timeout", "30");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->TextAt(0), Text(kPort));
  EXPECT_EQ(FList->Selected(), 0);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 30);
  ExpectServes(FList->PortAt(0));

  // The save moves the port's values into a section named after the port and leaves only the
  // switches in Settings.
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  EXPECT_EQ(stored.at(Text(kPort)),
            Texts({{"Port", Text(kPort).c_str()}, {"ThreadCacheSize", "10"}, {"InterceptGUID", ""}, {"Timeout", "30"}}));
  EXPECT_EQ(stored.at("Settings"), Texts({{"ShowHost", "0"}, {"RegisteredOnly", "1"}}));

  Reload();
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->PortAt(0).Port(), kPort);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 30) << "read from the port's own section now";
}

TEST_F(PortSettingsTest, ALonePortSectionIsIgnoredAndDroppedOnSave) {
  // A port section without a Settings section is not read; the load falls back to port 211.
  PutString(Text(kPort), "Port", Text(kPort));
  PutString(Text(kPort), "Timeout", "5");
  LoadDefaultPort();
  EXPECT_EQ(FList->PortAt(0).Timeout(), 0);
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  // The save writes only the listed ports, so the unread section is gone.
  EXPECT_EQ(stored.count(Text(kPort)), 0u);
  EXPECT_EQ(stored.count("211"), 1u);
}

TEST_F(PortSettingsTest, PortsAreListedInTheOrderOfTheirSectionNamesAsText) {
  const int fiveDigits = kPort;
  const int sixDigits = kOtherPort;  // the larger number, whose text sorts first
  PutString(Text(fiveDigits), "ThreadCacheSize", "3");
  PutString(Text(sixDigits), "Timeout", "2");
  PutString("Settings", "ShowHost", "1");
  // Two port sections plus Settings: one port per section, each with its own values.
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 2);
  // "131072" sorts before "65536" because '1' < '6'.
  EXPECT_EQ(FList->TextAt(0), Text(sixDigits));
  EXPECT_EQ(FList->TextAt(1), Text(fiveDigits));
  EXPECT_EQ(FList->PortAt(0).Timeout(), 2);
  EXPECT_EQ(FList->PortAt(1).ThreadCacheSize(), 3);
  EXPECT_TRUE(FRows.ShowHost());
  ExpectServes(FList->PortAt(0));
  ExpectServes(FList->PortAt(1));
}

TEST_F(PortSettingsTest, LeadingZerosInASectionNameAreDroppedOnSave) {
  // The section "065536" gives port 65536, whose values are looked up in section "65536", which
  // does not exist, so the timeout stays 0.
  PutString("0" + Text(kPort), "Timeout", "4");
  PutString("Settings", "RegisteredOnly", "0");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->PortAt(0).Port(), kPort);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 0) << "the port's values are read from the section of its own number";
  EXPECT_FALSE(FRows.RegisteredOnly());
  ExpectServes(FList->PortAt(0));
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  EXPECT_EQ(stored.count("0" + Text(kPort)), 0u);
  // The last stored value is Timeout, saved under the normalised name.
  EXPECT_EQ(stored.at(Text(kPort)).back().second.Text, "0");
}

TEST_F(PortSettingsTest, SettingsIsRecognisedWhateverTheCaseOfItsLetters) {
  PutString(Text(kPort), "Port", Text(kPort));
  // "settings" still counts as the Settings section, and any nonzero number reads as true.
  PutString("settings", "ShowHost", "2");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_TRUE(FRows.ShowHost()) << "2 reads as true";
}

TEST_F(PortSettingsTest, TwoEntriesWithOnePortShareASectionAndTheLaterWins) {
  // Two entries for the same port, with timeouts 7 and then 9.
  for (int timeout : {7, 9}) {
    auto dispatcher = std::make_unique<TSocketDispatcher>(Context());
    dispatcher->SetPort(kPort);
    dispatcher->SetTimeout(timeout);
    FList->AddPort(Text(kPort), std::move(dispatcher));
  }
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  // One port section plus Settings: the second entry's write replaced the first.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at(Text(kPort)).back(), (std::pair<std::string, TStoredValue>{"Timeout", {registry::REG_SZ, "9"}}));
  Reload();
  ASSERT_EQ(Load(), "");
  // After reloading, the shared section gives a single port.
  EXPECT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 9);
}

TEST_F(PortSettingsTest, TextsThatAreNoNumbersReadAsTheDefaults) {
  // A timeout that is no number reads as 0 and RegisteredOnly as true; ShowHost "2" is a number
  // and reads as true.
  PutString(Text(kPort), "Timeout", "soon");
  PutString("Settings", "ShowHost", "2");
  PutString("Settings", "RegisteredOnly", "perhaps");
  ASSERT_EQ(Load(), "");
  EXPECT_EQ(FList->PortAt(0).Timeout(), 0);
  EXPECT_TRUE(FRows.ShowHost());
  EXPECT_TRUE(FRows.RegisteredOnly());
}

TEST_F(PortSettingsTest, TheReplyLimitsAreReadIntoTheContextAndKeptOnSave) {
  struct TCase {
    const char* Stall;   // nullptr: not stored
    const char* Budget;  // nullptr: not stored
    std::chrono::milliseconds StallLimit;
    std::int64_t BudgetBytes;
  };
  constexpr std::int64_t kMiB = 1024 * 1024;
  // Nothing stored gives 60 s and 1024 MiB; "5" and "64" give 5 s and 64 × 1048576 = 67108864
  // bytes; "0" gives 0 s and an unlimited budget; a negative value or text that is no number gives
  // the defaults.
  const TCase cases[] = {
      {nullptr, nullptr, std::chrono::seconds(60), 1024 * kMiB},
      {"5", "64", std::chrono::seconds(5), 64 * kMiB},
      {"0", "0", std::chrono::seconds(0), protocol::TReplyBudget::kUnlimited},
      {"-3", "soon", std::chrono::seconds(60), 1024 * kMiB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Stall ? c.Stall : "-") + " " + (c.Budget ? c.Budget : "-"));
    Reload();
    // A Settings section with Port gives a single port whose context can be checked.
    PutString("Settings", "Port", Text(kPort));
    if (c.Stall) PutString("Settings", "ReplyStallSeconds", c.Stall);
    if (c.Budget) PutString("Settings", "ReplyBudgetMiB", c.Budget);
    ASSERT_EQ(Load(), "");
    EXPECT_EQ(FLoaded.ReplyStallLimit, c.StallLimit);
    EXPECT_EQ(FLoaded.ReplyBudget->Limit(), c.BudgetBytes);
    EXPECT_EQ(FList->PortAt(0).Context().ReplyStallLimit, c.StallLimit) << "the ports have them too";

    SavePortSettings(*FList);
    // Saved after the two switches in their stored text, and only when they were stored.
    std::vector<std::pair<std::string, TStoredValue>> expected = Texts({{"ShowHost", "0"}, {"RegisteredOnly", "1"}});
    if (c.Stall) expected.push_back({"ReplyStallSeconds", {registry::REG_SZ, c.Stall}});
    if (c.Budget) expected.push_back({"ReplyBudgetMiB", {registry::REG_SZ, c.Budget}});
    EXPECT_EQ(Stored().at("Settings"), expected) << "the console does not edit them: they stay as written";
  }
}

TEST_F(PortSettingsTest, TheClientLimitsAreReadIntoTheContextAndKeptOnSave) {
  using std::chrono::seconds;
  struct TCase {
    const char* Stored;  // all five values alike; nullptr: none stored
    seconds FrameStall;
    std::int32_t FirstBytes;
    seconds FirstLimit;
    int PortCap;
    int ProcessCap;
  };
  // Nothing stored gives a 60 s frame stall, 65536 first-frame bytes, 30 s for the first frame and
  // caps of 10000 per port and 20000 for the process. "-1" and "lots" give the same defaults; 7
  // and 0 are used as stored.
  const TCase cases[] = {
      {nullptr, seconds(60), 65536, seconds(30), 10000, 20000},
      {"7", seconds(7), 7, seconds(7), 7, 7},
      {"0", seconds(0), 0, seconds(0), 0, 0},
      {"-1", seconds(60), 65536, seconds(30), 10000, 20000},
      {"lots", seconds(60), 65536, seconds(30), 10000, 20000},
  };
  const char* names[] = {"FrameStallSeconds", "FirstFrameBytes", "FirstFrameSeconds", "MaxConnectionsPerPort",
                         "MaxConnections"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored ? c.Stored : "-");
    Reload();
    PutString("Settings", "Port", Text(kPort));
    if (c.Stored) {
      for (const char* name : names) PutString("Settings", name, c.Stored);
    }
    ASSERT_EQ(Load(), "");
    EXPECT_EQ(FLoaded.FrameStallLimit, c.FrameStall);
    EXPECT_EQ(FLoaded.FirstFrameBytes, c.FirstBytes);
    EXPECT_EQ(FLoaded.FirstFrameLimit, c.FirstLimit);
    EXPECT_EQ(FLoaded.MaxConnectionsPerPort, c.PortCap);
    EXPECT_EQ(FLoaded.Connections->Cap(), c.ProcessCap);
    // Equal pointers: every port uses the one quota object created in Load.
    EXPECT_EQ(FList->PortAt(0).Context().Connections, FLoaded.Connections) << "the ports share the quota";

    SavePortSettings(*FList);
    std::vector<std::pair<std::string, TStoredValue>> expected = Texts({{"ShowHost", "0"}, {"RegisteredOnly", "1"}});
    if (c.Stored) {
      for (const char* name : names) expected.push_back({name, {registry::REG_SZ, c.Stored}});
    }
    EXPECT_EQ(Stored().at("Settings"), expected) << "the console does not edit them: they stay as written";
  }
}

TEST_F(PortSettingsTest, ANumberStoredAsADwordStopsTheLoad) {
  // The value is stored as a DWORD where text is read, which makes the load throw.
  PutDword(Text(kPort), "ThreadCacheSize", 4);
  PutString("Settings", "ShowHost", "1");
  EXPECT_EQ(Load(), "Invalid data type for 'ThreadCacheSize'");
  EXPECT_EQ(FList->PortCount(), 0);
  // ShowHost is still off: the switches are read only after the ports.
  EXPECT_FALSE(FRows.ShowHost()) << "the switches are not reached";
}

TEST_F(PortSettingsTest, ASectionNameThatIsNoNumberStopsTheLoadAfterEarlierPorts) {
  PutString(Text(kPort), "Port", Text(kPort));
  PutString("extra", "Port", "1");
  PutString("Settings", "ShowHost", "1");
  // The port from the section read before the bad name stays listed and serving, and the switches
  // are not applied.
  EXPECT_EQ(Load(), "'extra' is not a valid integer value");
  ASSERT_EQ(FList->PortCount(), 1) << "made before the bad name";
  ExpectServes(FList->PortAt(0));
  EXPECT_FALSE(FRows.ShowHost());
}

TEST_F(PortSettingsTest, APortInUseIsListedInactiveWithTheWrappedBindError) {
  net::TListenSocket holder;
  // Port 0 makes the system choose; the socket keeps that port busy while the load runs.
  holder.Open(0);
  const int busy = holder.LocalPort();
  PutString(Text(busy), "Port", Text(busy));
  PutString(Text(kPort), "Port", Text(kPort));
  // Sections load in text order. For example a busy port of 40000 sorts before "65536" and is the
  // only entry, while 7000 sorts after it and makes the second entry.
  const bool busyFirst = Text(busy) < Text(kPort);
  const std::string error = Load();
  EXPECT_EQ(error, text::Format("打开 %d 端口  发生: Windows socket error: Only one usage of each socket address "
                                "(protocol/network address/port) is normally permitted. (10048), on API 'bind' 错误",
                                busy));
  ASSERT_EQ(FList->PortCount(), busyFirst ? 1 : 2) << "the load ends at the failing port";
  // Either way, the failed port is the last entry.
  TSocketDispatcher& failed = FList->PortAt(FList->PortCount() - 1);
  EXPECT_EQ(failed.Port(), busy);
  EXPECT_FALSE(failed.Active());
  holder.Close();
}

TEST_F(PortSettingsTest, AStoreThatCannotBeOpenedGivesThePortDefaultsAndRefusesTheSave) {
  // The machine hive is replaced with a file that is not a hive, so the store cannot be opened.
  ss::testing::TTempSysRoot::ReplaceFile(FRoot.HivePath("HKEY_LOCAL_MACHINE"), "this is no hive\n");
  LoadDefaultPort();
  FList->CloseAll();
  // The port is changed to 65536, and the save's error message names the key it could not create.
  FList->PortAt(0).SetPort(kPort);
  try {
    SavePortSettings(*FList);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to create key " + Text(FList->PortAt(0).Port()));
  }
}

}  // namespace
}  // namespace ss::dispatch::test
