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

// Ports nobody listens on right now; with `digits`, one of that many digits.
std::uint16_t FreePort(int digits = 0) {
  if (digits == 0) {
    net::TListenSocket probe;
    probe.Open(0);
    return probe.LocalPort();
  }
  const int first = digits == 4 ? 5000 : 40000;
  for (int port = first; port < first + 2000; ++port) {
    try {
      net::TListenSocket probe;
      probe.Open(static_cast<std::uint16_t>(port));
      return static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
    }
  }
  throw std::runtime_error("no free port");
}

std::string Text(int number) { return std::to_string(number); }

class PortSettingsTest : public ServingFixture {
 protected:
  // Loads; an error is returned as its message ("" when none).
  std::string Load() {
    try {
      LoadPortSettings(*FList, Context());
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Loads when the configuration names the default port 211, which another
  // program on the test machine may hold: then the load stops with the
  // wrapped bind error and the entry stays listed, inactive.
  void LoadDefaultPort() {
    const std::string error = Load();
    if (!error.empty()) {
      EXPECT_EQ(error.rfind("打开 211 端口  发生: Windows socket error: ", 0), 0u) << error;
      EXPECT_NE(error.find("on API 'bind' 错误"), std::string::npos) << error;
    }
    ASSERT_EQ(FList->PortCount(), 1);
    EXPECT_EQ(FList->TextAt(0), "211");
    EXPECT_EQ(FList->PortAt(0).Port(), 211);
    EXPECT_EQ(FList->PortAt(0).Active(), error.empty());
  }
  void ExpectServes(TSocketDispatcher& port) {
    ASSERT_TRUE(port.Active());
    TTestClient client(port.LocalPort());
    EXPECT_EQ(client.Invoke(client.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
  }
  // A fresh start: the old list closes and frees its ports.
  void Reload() {
    FList.reset();
    FList = std::make_unique<TPortList>(FRows);
  }
  void TearDown() override {
    FList.reset();
    ServingFixture::TearDown();
  }

  std::unique_ptr<TPortList> FList = std::make_unique<TPortList>(FRows);
};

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
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("211"),
            Texts({{"Port", "211"}, {"ThreadCacheSize", "10"}, {"InterceptGUID", ""}, {"Timeout", "0"}}));
  EXPECT_EQ(stored.at("Settings"), Texts({{"ShowHost", "0"}, {"RegisteredOnly", "1"}}));
}

TEST_F(PortSettingsTest, ASingleSettingsSectionGivesTheOnePortAndMovesOnSave) {
  const int free = FreePort();
  PutString("Settings", "Port", Text(free));
  PutString("Settings", "Timeout", "30");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->TextAt(0), Text(free));
  EXPECT_EQ(FList->Selected(), 0);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 30);
  ExpectServes(FList->PortAt(0));

  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  EXPECT_EQ(stored.at(Text(free)),
            Texts({{"Port", Text(free).c_str()}, {"ThreadCacheSize", "10"}, {"InterceptGUID", ""}, {"Timeout", "30"}}));
  EXPECT_EQ(stored.at("Settings"), Texts({{"ShowHost", "0"}, {"RegisteredOnly", "1"}}));

  Reload();
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->PortAt(0).Port(), free);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 30) << "read from the port's own section now";
}

TEST_F(PortSettingsTest, ALonePortSectionIsIgnoredAndDroppedOnSave) {
  const int free = FreePort();
  PutString(Text(free), "Port", Text(free));
  PutString(Text(free), "Timeout", "5");
  LoadDefaultPort();
  EXPECT_EQ(FList->PortAt(0).Timeout(), 0);
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  EXPECT_EQ(stored.count(Text(free)), 0u);
  EXPECT_EQ(stored.count("211"), 1u);
}

TEST_F(PortSettingsTest, PortsAreListedInTheOrderOfTheirSectionNamesAsText) {
  const int fourDigits = FreePort(4);   // e.g. 5000
  const int fiveDigits = FreePort(5);   // e.g. 40000, whose text sorts first
  PutString(Text(fourDigits), "ThreadCacheSize", "3");
  PutString(Text(fiveDigits), "Timeout", "2");
  PutString("Settings", "ShowHost", "1");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 2);
  EXPECT_EQ(FList->TextAt(0), Text(fiveDigits));
  EXPECT_EQ(FList->TextAt(1), Text(fourDigits));
  EXPECT_EQ(FList->PortAt(0).Timeout(), 2);
  EXPECT_EQ(FList->PortAt(1).ThreadCacheSize(), 3);
  EXPECT_TRUE(FRows.ShowHost());
  ExpectServes(FList->PortAt(0));
  ExpectServes(FList->PortAt(1));
}

TEST_F(PortSettingsTest, LeadingZerosInASectionNameAreDroppedOnSave) {
  const int free = FreePort();
  PutString("0" + Text(free), "Timeout", "4");
  PutString("Settings", "RegisteredOnly", "0");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->PortAt(0).Port(), free);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 0) << "the port's values are read from the section of its own number";
  EXPECT_FALSE(FRows.RegisteredOnly());
  ExpectServes(FList->PortAt(0));
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  EXPECT_EQ(stored.count("0" + Text(free)), 0u);
  EXPECT_EQ(stored.at(Text(free)).back().second.Text, "0");
}

TEST_F(PortSettingsTest, SettingsIsRecognisedWhateverTheCaseOfItsLetters) {
  const int free = FreePort();
  PutString(Text(free), "Port", Text(free));
  PutString("settings", "ShowHost", "2");
  ASSERT_EQ(Load(), "");
  ASSERT_EQ(FList->PortCount(), 1);
  EXPECT_TRUE(FRows.ShowHost()) << "2 reads as true";
}

TEST_F(PortSettingsTest, TwoEntriesWithOnePortShareASectionAndTheLaterWins) {
  const int free = FreePort();
  for (int timeout : {7, 9}) {
    auto dispatcher = std::make_unique<TSocketDispatcher>(Context());
    dispatcher->SetPort(free);
    dispatcher->SetTimeout(timeout);
    FList->AddPort(Text(free), std::move(dispatcher));
  }
  SavePortSettings(*FList);
  const TStoredSettings stored = Stored();
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at(Text(free)).back(), (std::pair<std::string, TStoredValue>{"Timeout", {registry::REG_SZ, "9"}}));
  Reload();
  ASSERT_EQ(Load(), "");
  EXPECT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FList->PortAt(0).Timeout(), 9);
}

TEST_F(PortSettingsTest, TextsThatAreNoNumbersReadAsTheDefaults) {
  const int free = FreePort();
  PutString(Text(free), "Timeout", "soon");
  PutString("Settings", "ShowHost", "2");
  PutString("Settings", "RegisteredOnly", "perhaps");
  ASSERT_EQ(Load(), "");
  EXPECT_EQ(FList->PortAt(0).Timeout(), 0);
  EXPECT_TRUE(FRows.ShowHost());
  EXPECT_TRUE(FRows.RegisteredOnly());
}

TEST_F(PortSettingsTest, ANumberStoredAsADwordStopsTheLoad) {
  const int free = FreePort();
  PutDword(Text(free), "ThreadCacheSize", 4);
  PutString("Settings", "ShowHost", "1");
  EXPECT_EQ(Load(), "Invalid data type for 'ThreadCacheSize'");
  EXPECT_EQ(FList->PortCount(), 0);
  EXPECT_FALSE(FRows.ShowHost()) << "the switches are not reached";
}

TEST_F(PortSettingsTest, ASectionNameThatIsNoNumberStopsTheLoadAfterEarlierPorts) {
  const int free = FreePort();
  PutString(Text(free), "Port", Text(free));
  PutString("extra", "Port", "1");
  PutString("Settings", "ShowHost", "1");
  EXPECT_EQ(Load(), "'extra' is not a valid integer value");
  ASSERT_EQ(FList->PortCount(), 1) << "made before the bad name";
  ExpectServes(FList->PortAt(0));
  EXPECT_FALSE(FRows.ShowHost());
}

TEST_F(PortSettingsTest, APortInUseIsListedInactiveWithTheWrappedBindError) {
  net::TListenSocket holder;
  holder.Open(0);
  const int busy = holder.LocalPort();
  const int free = FreePort();
  PutString(Text(busy), "Port", Text(busy));
  PutString(Text(free), "Port", Text(free));
  const bool busyFirst = Text(busy) < Text(free);
  const std::string error = Load();
  EXPECT_EQ(error, text::Format("打开 %d 端口  发生: Windows socket error: Only one usage of each socket address "
                                "(protocol/network address/port) is normally permitted. (10048), on API 'bind' 错误",
                                busy));
  ASSERT_EQ(FList->PortCount(), busyFirst ? 1 : 2) << "the load ends at the failing port";
  TSocketDispatcher& failed = FList->PortAt(FList->PortCount() - 1);
  EXPECT_EQ(failed.Port(), busy);
  EXPECT_FALSE(failed.Active());
  holder.Close();
}

TEST_F(PortSettingsTest, AStoreThatCannotBeOpenedGivesThePortDefaultsAndRefusesTheSave) {
  ss::testing::TTempSysRoot::ReplaceFile(FRoot.HivePath("HKEY_LOCAL_MACHINE"), "this is no hive\n");
  LoadDefaultPort();
  FList->CloseAll();
  FList->PortAt(0).SetPort(FreePort());
  try {
    SavePortSettings(*FList);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to create key " + Text(FList->PortAt(0).Port()));
  }
}

}  // namespace
}  // namespace ss::dispatch::test
