// The page "客户端连接状态": rows that follow real client connections, the
// status line, host names, sorting, disconnecting and the registered-only
// switch handed to new connection threads.
#include <QDate>
#include <QLocale>
#include <QTime>

#include "ConsoleDriver.h"
#include "ConsoleFixture.h"
#include "console/ConnectionModel.h"
#include "console/ConsoleTexts.h"
#include "dispatch/SocketDispatcher.h"
#include "dispatch/SocketDispatcherThread.h"
#include "platform/com/OleDate.h"

namespace ss::console::test {
namespace {

// A clock that always says 5 March 2024, 14:07:09.
class TFixedClock final : public dispatch::IServingClock {
 public:
  // Encodes 5 March 2024 14:07:09 into FNow once. LocalNow returns that value, and the first test
  // builds its expected activation-time text from the same date and time.
  TFixedClock() {
    com::TOleDateParts parts;
    parts.Year = 2024;
    parts.Month = 3;
    parts.Day = 5;
    parts.Hour = 14;
    parts.Minute = 7;
    parts.Second = 9;
    com::EncodeOleDate(parts, FNow);
  }
  // Time stands still: every activity happens at FNow.
  TimePoint Now() const override { return {}; }
  com::DATE LocalNow() const override { return FNow; }
  com::DWORD IdleWaitMs() const override { return 60'000; }

 private:
  // Zero only until the constructor overwrites it through EncodeOleDate.
  com::DATE FNow = 0;
};

class ConnectionListTest : public ConsoleFixture {
 protected:
  TfrmMain& Started(TConsoleOptions options = {}) {
    // Only 127.0.0.1 has a name here; the resolver is not asked.
    if (!options.ReverseLookup) {
      options.ReverseLookup = [](const std::string& address) {
        return address == "127.0.0.1" ? std::string("loopback.test") : std::string();
      };
    }
    TfrmMain& form = MakeForm(std::move(options));
    form.StartConsole(false);
    return form;
  }
  // The thread whose row serves client (null: none).
  const dispatch::TSocketDispatcherThread* ThreadOf(const TfrmMain& form, const net::TWinSocket& client) const {
    // Matches the server side to the test's client by port: the row's thread's socket has as its
    // remote port the local port of the client's socket. Each open connection from this machine
    // has its own local port, so at most one row fits.
    for (int row = 0; row < form.ConnectionCount(); ++row) {
      const dispatch::TSocketDispatcherThread* thread = form.Rows().RowAt(row).Thread;
      // A row's thread may have no client socket, hence the null check before comparing.
      const net::TWinSocket* socket = thread->ClientSocket();
      if (socket != nullptr && socket->RemotePort() == client.LocalPort()) return thread;
    }
    return nullptr;
  }
};

TEST_F(ConnectionListTest, RowsFollowTheConnectionsAndTheStatusLineCounts) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TConsoleOptions options;
  // The fixed clock makes every row's activation time the same known moment, so column 3 can be
  // compared exactly.
  options.Clock = std::make_shared<TFixedClock>();
  TfrmMain& form = Started(std::move(options));
  TConsoleDriver ui(form);
  EXPECT_EQ(ui.HeaderText(0), "端口");
  EXPECT_EQ(ui.HeaderText(1), " IP地址");
  EXPECT_EQ(ui.HeaderText(2), "主机名");
  EXPECT_EQ(ui.HeaderText(3), "激活时间");
  EXPECT_EQ(ui.ColumnWidth(0), 50);
  EXPECT_TRUE(ui.SelectsManyRows());
  EXPECT_EQ(ui.StatusText(), "当前  0  用户连接");

  Connect(port, 1);
  Connect(port, 2);
  EXPECT_EQ(ui.StatusText(), "当前  2  用户连接");
  // Both clients reach the same listening port, so both rows show it in column 0.
  EXPECT_EQ(ui.RowTexts(0), (std::vector<std::string>{std::to_string(port), std::to_string(port)}));
  EXPECT_EQ(ui.RowTexts(1), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  // Host names are off by default, so the name column shows the placeholder for every row.
  EXPECT_EQ(ui.RowTexts(2), (std::vector<std::string>{"(Not Shown)", "(Not Shown)"}));
  const QLocale locale = QLocale::system();
  // Short date, a space, then long time, both in the system locale. The expectation therefore
  // holds on a machine with any regional settings.
  const std::string time = (locale.toString(QDate(2024, 3, 5), QLocale::ShortFormat) + ' ' +
                            locale.toString(QTime(14, 7, 9), QLocale::LongFormat))
                               .toStdString();
  EXPECT_EQ(ui.RowTexts(3), (std::vector<std::string>{time, time}));

  // Dropping a client from FClients is expected to end its connection. The row disappears on the
  // connection thread's schedule, hence the WaitFor.
  FClients.erase(FClients.begin());
  ASSERT_TRUE(WaitFor([&] { return form.ConnectionCount() == 1; }));
  EXPECT_EQ(ui.StatusText(), "当前  1  用户连接");
  FClients.clear();
  ASSERT_TRUE(WaitFor([&] { return form.ConnectionCount() == 0; }));
  EXPECT_EQ(ui.StatusText(), "当前  0  用户连接");
}

TEST_F(ConnectionListTest, HostNamesOnAndOff) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  EXPECT_FALSE(ui.Checked("ShowHostAction")) << "off with no settings stored";
  EXPECT_FALSE(form.ShowHost());
  Connect(port, 1);
  ConnectFrom("127.0.0.2", port, 2);
  EXPECT_EQ(ui.RowTexts(2), (std::vector<std::string>{"(Not Shown)", "(Not Shown)"}));

  ui.Trigger("ShowHostAction");
  EXPECT_TRUE(form.ShowHost());
  // Turning the switch on renames the existing rows, not only later ones.
  EXPECT_EQ(ui.RowTexts(2), (std::vector<std::string>{"loopback.test", "(Unknown)"}));
  EXPECT_EQ(ui.RowTexts(1), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  // Rows added while the switch is on get their names at once, named or not.
  ConnectFrom("127.0.0.3", port, 3);
  EXPECT_EQ(ui.RowTexts(2).back(), "(Unknown)");
  Connect(port, 4);
  EXPECT_EQ(ui.RowTexts(2).back(), "loopback.test");

  ui.Trigger("ShowHostAction");
  // Switching off blanks all four names and leaves the list repainting.
  EXPECT_EQ(ui.RowTexts(2), std::vector<std::string>(4, "(Not Shown)"));
  EXPECT_TRUE(ui.ListRepaints());
}

// "10" < "1000" < "211" < "8080" as text, but not as numbers, where 211 comes before 1000. The
// fallback set keeps the same relation: as text 1100 < 11000 < 2110 < 8080, while 11000 is the
// largest number.
TEST_F(ConnectionListTest, SortingByAHeaderComparesTextOncePerClick) {
  // The ports 10, 1000, 211 and 8080 when this machine lets the test listen
  // there; else four ports whose text order differs from their number order
  // in the same way.
  std::vector<std::uint16_t> ports = {10, 1000, 211, 8080};
  for (std::uint16_t port : ports) {
    // One taken port from the preferred set switches to the whole fallback set, so the two orders
    // always stay related in the same way.
    if (PortIfFree(port) != port) {
      ports = {1100, 11000, 2110, 8080};
      break;
    }
  }
  for (std::uint16_t port : ports) {
    if (PortIfFree(port) != port) GTEST_SKIP() << "port " << port << " is taken on this machine";
    StorePort(port);
  }
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  ASSERT_EQ(form.PortCount(), 4);
  const std::vector<std::uint16_t> order = {ports[3], ports[2], ports[0], ports[1]};
  for (std::size_t i = 0; i < order.size(); ++i) Connect(order[i], static_cast<int>(i) + 1);
  const std::vector<std::string> sorted = {std::to_string(ports[0]), std::to_string(ports[1]),
                                           std::to_string(ports[2]), std::to_string(ports[3])};
  EXPECT_NE(ui.RowTexts(0), sorted);

  form.show();
  ui.ClickHeader(0);
  EXPECT_EQ(ui.RowTexts(0), sorted);
  // Sorting happens once per click; the view itself does not keep the rows sorted.
  EXPECT_FALSE(ui.ListStaysSorted()) << "the list does not stay sorted";

  Connect(ports[0], 5);
  EXPECT_EQ(ui.RowTexts(0).back(), std::to_string(ports[0])) << "a new row goes to the bottom";
  ui.ClickHeader(0);
  // After another click both rows of ports[0] lead, including the one that had been appended at
  // the bottom.
  EXPECT_EQ(ui.RowTexts(0).front(), std::to_string(ports[0])) << "a second click sorts ascending again";
  EXPECT_EQ(ui.RowTexts(0)[1], std::to_string(ports[0]));
  form.hide();
}

// Case is ignored and digits compare as characters. "1000" < "211" because '1' < '2', and "10" is
// a prefix of "1000", so it is smaller.
TEST(ConnectionModelTest, TextsCompareWithoutCaseAndDigitsAsText) {
  EXPECT_LT(TConnectionModel::Compare("1000", "211"), 0);
  EXPECT_LT(TConnectionModel::Compare("10", "1000"), 0);
  EXPECT_EQ(TConnectionModel::Compare("Host", "hOST"), 0);
  EXPECT_GT(TConnectionModel::Compare("b", "A"), 0);
}

TEST_F(ConnectionListTest, DisconnectClosesTheSelectedClientsOfAnyPortAndNoKeepsThem) {
  const std::uint16_t first = FreePort(), second = FreePort();
  StorePort(first);
  StorePort(second);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  // Ports are taken in the order the form keeps them, not the order they were stored.
  const auto portOf = [&](int index) { return static_cast<std::uint16_t>(form.PortAt(index).Port()); };
  Connect(portOf(0), 1);
  Connect(portOf(1), 2);
  Connect(portOf(0), 3);
  // The selection below includes a row of port 1 while port 0 is current, which shows that
  // disconnecting is not limited to the current port.
  ASSERT_EQ(form.CurrentPort(), 0);
  // Idle processing updates the action's enabled state; with nothing selected it stays disabled.
  RunIdle();
  EXPECT_FALSE(ui.Enabled("DisconnectAction")) << "no row selected";

  // Rows 1 (the other port's) and 2; row 0 stays.
  ui.SelectRows({1, 2});
  // Row 0 is remembered so the test can check it survives the disconnect.
  const auto* kept = form.Rows().RowAt(0).Thread;
  EXPECT_TRUE(ui.Enabled("DisconnectAction"));

  // The answer queue makes the single Yes/No question return No, and nothing may close.
  FNotice.Answers = {sys::IDNO};
  ui.Trigger("DisconnectAction");
  ASSERT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_EQ(FNotice.Boxes[0].Text, kDisconnectClientsQuestion);
  EXPECT_EQ(FNotice.Boxes[0].Flags & sys::MB_TYPEMASK, sys::MB_YESNO);
  RunIdle();
  EXPECT_EQ(form.ConnectionCount(), 3);

  FNotice.Answers = {sys::IDYES};
  ui.Trigger("DisconnectAction");
  // Rows follow the order of connection, so rows 1 and 2 belong to the second and third clients.
  EXPECT_TRUE(ClosedByServer(*FClients[1]));
  EXPECT_TRUE(ClosedByServer(*FClients[2]));
  ASSERT_TRUE(WaitFor([&] { return form.ConnectionCount() == 1; }));
  EXPECT_EQ(form.Rows().RowAt(0).Thread, kept);
  EXPECT_EQ(ui.StatusText(), "当前  1  用户连接");
  RunIdle();
  EXPECT_FALSE(ui.Enabled("DisconnectAction"));
}

TEST_F(ConnectionListTest, TheRegisteredOnlySwitchIsTakenByNewThreadsOnly) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  // Defaults with no stored settings: the switch is on, and both actions are hidden yet can still
  // be triggered.
  EXPECT_TRUE(form.RegisteredOnly()) << "on with no settings stored";
  EXPECT_FALSE(ui.Visible("RegisteredAction"));
  EXPECT_FALSE(ui.Visible("AllowXML"));
  EXPECT_TRUE(ui.Checked("AllowXML"));
  Connect(port, 1);
  const auto* cached = ThreadOf(form, *FClients[0]);
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(cached->RegisteredOnlyFlag());

  ui.Trigger("RegisteredAction");
  ASSERT_EQ(FNotice.Boxes.size(), 1u);
  // Only an OK notice is shown; the running threads keep their setting.
  EXPECT_EQ(FNotice.Boxes[0].Text, "This change will not take affect until the Socket Server is restarted");
  EXPECT_EQ(FNotice.Boxes[0].Flags & sys::MB_TYPEMASK, sys::MB_OK);
  EXPECT_FALSE(form.RegisteredOnly());
  EXPECT_FALSE(ui.Checked("RegisteredAction"));

  // While the first thread is still serving, a new thread is created and takes the current value,
  // false.
  Connect(port, 2);  // the first thread is busy: a new one is made
  const auto* made = ThreadOf(form, *FClients[1]);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made, cached);
  EXPECT_FALSE(made->RegisteredOnlyFlag());

  FClients.erase(FClients.begin());  // the first thread goes back to the cache
  // Waiting until the port holds one idle thread ensures that the next connection reuses the
  // cached thread.
  ASSERT_TRUE(WaitFor([&] { return form.PortAt(0).IdleThreadCount() == 1; }));
  Connect(port, 2);
  EXPECT_EQ(ThreadOf(form, *FClients[1]), cached) << "served by the cached thread";
  // The flag is fixed when a thread is created, so the reused thread still reports true.
  EXPECT_TRUE(cached->RegisteredOnlyFlag()) << "which keeps the value it was made with";

  ui.Trigger("AllowXML");
  EXPECT_FALSE(ui.Checked("AllowXML"));
  // Toggling AllowXML shows no further notice: the box count stays at 1.
  EXPECT_EQ(FNotice.Boxes.size(), 1u);
}

// Both switches are moved away from their defaults (host names off, registered-only on). show then
// close goes through the close path that saves them, and FForm.reset makes Started build a fresh
// form that reads them back.
TEST_F(ConnectionListTest, TheSwitchesAreSavedOnCloseAndReadAtTheNextStart) {
  StoreOnlyPort(FreePort());
  {
    TfrmMain& form = Started();
    TConsoleDriver ui(form);
    ui.Trigger("ShowHostAction");
    ui.Trigger("RegisteredAction");
    form.show();
    form.close();
  }
  FForm.reset();
  TfrmMain& again = Started();
  EXPECT_TRUE(again.ShowHost());
  EXPECT_FALSE(again.RegisteredOnly());
}

}  // namespace
}  // namespace ss::console::test
