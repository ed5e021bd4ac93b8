// The property page's rules without a window: field texts in, the port list,
// the operator's answers and the settings key out.
#include <climits>

#include "ServingFixture.h"
#include "StoreHelpers.h"
#include "dispatch/PortList.h"
#include "dispatch/PortPageRules.h"
#include "dispatch/PortSettings.h"
#include "support/ScriptedNotice.h"
#include "support/UnusedPort.h"

namespace ss::dispatch::test {
namespace {

// A port number whose low sixteen bits are 0: the system chooses the port
// it listens on, so no test depends on a number another program could take.
constexpr int kSystemPort = 65536;

// Builds a port list on the fixture's FRows and the rules on that list. Answers are scripted in
// FNotice, and the message boxes the rules show are recorded there. The members are declared in
// this order so that the list exists before the rules that are given it.
class PortPageRulesTest : public ServingFixture {
 protected:
  // A new empty list (the old one closes its ports).
  void Fresh() {
    // The rules are built on *FList, so they are released before the list they were given is
    // replaced.
    FRules.reset();
    FList = std::make_unique<TPortList>(FRows);
    FRules = std::make_unique<TPortPageRules>(*FList, Context(), FNotice);
  }
  void TearDown() override {
    // Same order as Fresh, and both go before the base teardown.
    FRules.reset();
    FList.reset();
    ServingFixture::TearDown();
  }
  // Adds count open ports and makes the first current.
  void MakePorts(int count) {
    for (int i = 0; i < count; ++i) {
      auto port = std::make_unique<TSocketDispatcher>(Context());
      // For i = 0 the number is 65536 and for i = 1 it is 131072: the low sixteen bits are zero
      // and the texts differ.
      const int number = kSystemPort * (i + 1);
      port->SetPort(number);
      // Each port is open and listening before the rules act on it.
      FList->AddPort(std::to_string(number), std::move(port)).Open();
    }
    FList->SelectPort(0);
  }
  TSocketDispatcher& Current() const { return FList->PortAt(FRules->Current()); }
  // The current port's fields, edited.
  TPortFields Edited(const std::string& port, const std::string& threads = "10", const std::string& timeout = "0",
                     const std::string& guid = "") const {
    // The last field is Modified. Threads "10" and timeout "0" equal the values of a new
    // dispatcher, so only the port differs unless a case says otherwise.
    return TPortFields{port, threads, timeout, guid, true};
  }
  // A client served by the current port, counted by it.
  std::unique_ptr<TTestClient> ConnectClient() {
    auto client = std::make_unique<TTestClient>(Current().LocalPort());
    // Waits until the port counts the client, so the rules see an active connection.
    EXPECT_TRUE(ServeUntil([this] { return Current().ActiveConnections() == 1; }));
    return client;
  }
  // Returns "" when the action completes and the message of a std::exception otherwise.
  static std::string Error(const std::function<void()>& action) {
    try {
      action();
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  testing::TScriptedNotice FNotice;
  std::unique_ptr<TPortList> FList = std::make_unique<TPortList>(FRows);
  std::unique_ptr<TPortPageRules> FRules = std::make_unique<TPortPageRules>(*FList, Context(), FNotice);
};

TEST_F(PortPageRulesTest, ApplyChecksEveryFieldWhileThePortStillServes) {
  MakePorts(1);
  // A free port keeps the port field valid in the cases that test another field.
  const std::string free = std::to_string(ss::testing::UnusedPort());
  struct TCase {
    TPortFields Fields;
    std::string Error;
  } cases[] = {
      {Edited("abc"), "'abc' is not a valid integer value"},
      {Edited(free, "ten"), "'ten' is not a valid integer value"},
      {Edited(free, "10", "1.5"), "'1.5' is not a valid integer value"},
      {Edited("0"), "监听端口: '0' is out of range; enter a number from 1 to 32767"},
      {Edited("32768"), "监听端口: '32768' is out of range; enter a number from 1 to 32767"},
      {Edited(free, "1001"), "线程缓存容量: '1001' is out of range; enter a number from 0 to 1000"},
      {Edited(free, "10", "-1"), "非活动超时时间长: '-1' is out of range; enter a number from 0 to 32767"},
  };
  // Texts that are not integers are named without a field label; values out of range name the
  // field and its limits: port 1 to 32767, cache 0 to 1000, timeout 0 to 32767.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fields.Port + " " + c.Fields.ThreadCacheSize + " " + c.Fields.Timeout);
    EXPECT_EQ(Error([&] { FRules->Apply(c.Fields); }), c.Error);
    EXPECT_TRUE(Current().Active()) << "a refused apply leaves the port serving";
    // The configured number is still 65536, not the port the system chose.
    EXPECT_EQ(Current().Port(), kSystemPort);
  }
  EXPECT_TRUE(FNotice.Boxes.empty());
  TPortFields unchanged = Edited("abc");
  unchanged.Modified = false;
  // Without Modified, even the invalid "abc" is not checked.
  EXPECT_EQ(FRules->Apply(unchanged), TPortPageRules::EApplied::Nothing) << "nothing pending: nothing checked";
}

TEST_F(PortPageRulesTest, ApplyReopensThePortWithTheFourSettings) {
  MakePorts(1);
  const int number = ss::testing::UnusedPort();
  ASSERT_EQ(FRules->Apply(Edited(std::to_string(number), "5", "30", "{guid}")), TPortPageRules::EApplied::Applied);
  EXPECT_EQ(Current().Port(), number);
  EXPECT_EQ(Current().ThreadCacheSize(), 5);
  EXPECT_EQ(Current().Timeout(), 30);
  EXPECT_EQ(Current().InterceptGUID(), "{guid}");
  EXPECT_TRUE(Current().Active());
  EXPECT_EQ(FList->TextAt(0), std::to_string(number));
  const TPortFields shown = FRules->Shown();
  EXPECT_EQ(shown.Port, std::to_string(number));
  EXPECT_FALSE(shown.Modified);
  EXPECT_TRUE(FNotice.Boxes.empty()) << "no clients: nothing to ask";
}

// With clients the operator decides; Yes ends the connections, No keeps the
// port as it was, whether the apply came from the button, from choosing
// another port or from closing the window. What is saved follows.
TEST_F(PortPageRulesTest, TheAnswerAboutKillingConnectionsDecidesWhatIsApplied) {
  enum class EVia { Apply, Select, Close };
  struct TCase {
    EVia Via;
    int Answer;
    bool Applied;
  } cases[] = {
      {EVia::Apply, sys::IDYES, true},  {EVia::Apply, sys::IDNO, false},  {EVia::Select, sys::IDYES, true},
      {EVia::Select, sys::IDNO, false}, {EVia::Close, sys::IDYES, true},  {EVia::Close, sys::IDNO, false},
  };
  for (const TCase& c : cases) {
    // Via times ten plus the answer gives each case its own trace number.
    SCOPED_TRACE(static_cast<int>(c.Via) * 10 + c.Answer);
    // A new list in every case, so that each case starts without earlier ports, clients or boxes.
    Fresh();
    MakePorts(2);
    FNotice.Boxes.clear();
    const auto client = ConnectClient();
    const int number = ss::testing::UnusedPort();
    const TPortFields fields = Edited(std::to_string(number), "7");
    // One answer for the single box the rules must show.
    FNotice.Answers = {c.Answer};
    switch (c.Via) {
      case EVia::Apply: FRules->Apply(fields); break;
      case EVia::Select: FRules->Select(1, fields); break;
      case EVia::Close: FRules->SaveOnClose(fields); break;
    }
    ASSERT_EQ(FNotice.Boxes.size(), 1u);
    EXPECT_EQ(FNotice.Boxes[0].Caption, "Confirm");
    EXPECT_EQ(FNotice.Boxes[0].Text, "Cannot change settings when there are active connections. Kill connections?");
    EXPECT_EQ(FNotice.Boxes[0].Flags, sys::MB_YESNO | sys::MB_ICONQUESTION);
    // The edit was for port 0, which was current; Select moves to port 1 only after applying it.
    const TSocketDispatcher& first = FList->PortAt(0);
    EXPECT_EQ(first.Port(), c.Applied ? number : kSystemPort);
    EXPECT_EQ(first.ThreadCacheSize(), c.Applied ? 7 : 10);
    // Yes reopens the port with the new settings and No leaves it open as it was, so it serves
    // either way.
    EXPECT_TRUE(first.Active());
    EXPECT_EQ(first.ActiveConnections(), c.Applied ? 0 : 1);
    if (c.Via == EVia::Select) {
      EXPECT_EQ(FRules->Current(), 1) << "the choice goes on either way";
    }
    if (c.Via == EVia::Close) {
      // Closing also saves, and the stored section is named after whichever number the port ended
      // with.
      const TStoredSettings stored = Stored();
      EXPECT_EQ(stored.count(std::to_string(number)), c.Applied ? 1u : 0u);
      EXPECT_EQ(stored.count(std::to_string(kSystemPort)), c.Applied ? 0u : 1u);
    }
  }
}

TEST_F(PortPageRulesTest, ChoosingAnotherPortAfterAFaultyEditKeepsTheCurrentOne) {
  MakePorts(2);
  // The failed check happens before the move, so port 0 stays current.
  EXPECT_EQ(Error([&] { FRules->Select(1, Edited("x")); }), "'x' is not a valid integer value");
  EXPECT_EQ(FRules->Current(), 0);
  FRules->Select(1, {});
  EXPECT_EQ(FRules->Current(), 1);
  FRules->Select(-1, {});
  EXPECT_EQ(FRules->Current(), 0) << "none chosen: the first";
}

// The new port is the field's number plus one. The message shows the sum even for INT_MAX, as
// 2147483648, and "-1" gives 0; both are out of range.
TEST_F(PortPageRulesTest, AddTakesTheNextNumberWithinThePortRange) {
  struct TCase {
    std::string Field;
    std::string Error;  // empty: added as Field + 1
  } cases[] = {
      {"100", ""},
      {"32766", ""},
      {"32767", "监听端口: '32768' is out of range; enter a number from 1 to 32767"},
      {std::to_string(INT_MAX), "监听端口: '2147483648' is out of range; enter a number from 1 to 32767"},
      {"-1", "监听端口: '0' is out of range; enter a number from 1 to 32767"},
      {"port", "'port' is not a valid integer value"},
  };
  MakePorts(1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    const int before = FList->PortCount();
    // The current port's shown fields, with only the port text replaced.
    TPortFields fields = FRules->Shown();
    fields.Port = c.Field;
    EXPECT_EQ(Error([&] { FRules->Add(fields); }), c.Error);
    if (c.Error.empty()) {
      ASSERT_EQ(FList->PortCount(), before + 1);
      EXPECT_EQ(FRules->Current(), before);
      // For example "100" is added as "101".
      EXPECT_EQ(FList->TextAt(before), std::to_string(std::stoi(c.Field) + 1));
      EXPECT_FALSE(Current().Active()) << "a new port opens when applied";
      // Going back to port 0 keeps Current() == 0 and the shown fields from port 0 for the next
      // case; added ports stay in the list.
      FRules->Select(0, {});
    } else {
      EXPECT_EQ(FList->PortCount(), before);
      EXPECT_EQ(FRules->Current(), 0);
    }
  }
}

TEST_F(PortPageRulesTest, RemoveNeedsAnotherPortAndEndsTheConnections) {
  MakePorts(1);
  EXPECT_FALSE(FRules->CanRemove());
  // A second entry, again with 65536, and port 0 current once more.
  MakePorts(1);
  FRules->Select(1, {});
  ASSERT_TRUE(FRules->CanRemove());
  const auto client = ConnectClient();
  // The connection has a row in FRows before the port is removed.
  ASSERT_TRUE(WaitForRows(1));
  FRules->Remove(FRules->Shown());
  EXPECT_EQ(FList->PortCount(), 1);
  EXPECT_EQ(FRules->Current(), 0);
  EXPECT_EQ(FRows.RowCount(), 0) << "the port's connections ended with it";
}

TEST_F(PortPageRulesTest, TheOrderedEndAppliesOnlyWhatAsksNothing) {
  MakePorts(1);
  const auto client = ConnectClient();
  // The edit would need the connections ended, so on the ordered end it is not applied, nothing is
  // asked, and the old port is saved.
  FRules->SaveOnStop(Edited(std::to_string(ss::testing::UnusedPort())));
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_EQ(Current().Port(), kSystemPort);
  EXPECT_EQ(Stored().count(std::to_string(kSystemPort)), 1u);
}

}  // namespace
}  // namespace ss::dispatch::test
