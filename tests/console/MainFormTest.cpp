// The console window: start, the tray menu, showing, the close and exit
// rules, the start-with-login switch and the timers.
#include <QTimer>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ConsoleDriver.h"
#include "ConsoleFixture.h"
#include "appserver/db/RestoreFlag.h"
#include "console/AutoStart.h"
#include "console/ConsoleTexts.h"
#include "platform/net/ListenSocket.h"
#include "platform/registry/Registry.h"

namespace ss::console::test {
namespace {

// The Run value's text, "<missing>" without one.
std::string RunValue() {
  registry::TRegistry reg(registry::KEY_READ);
  // A missing key and a missing value both yield "<missing>", so an empty value stays
  // distinguishable from none.
  if (!reg.OpenKeyReadOnly(kRunKey) || !reg.ValueExists(kRunValue)) return "<missing>";
  return reg.ReadString(kRunValue);
}

class MainFormTest : public ConsoleFixture {};

TEST_F(MainFormTest, WindowAndMenusCarryTheirTexts) {
  TfrmMain& form = MakeForm();
  EXPECT_EQ(form.windowTitle().toStdString(), kCaption);
  EXPECT_FALSE(form.isVisible());
  TConsoleDriver ui(form);
  EXPECT_EQ(ui.MenuBar(), (std::vector<std::string>{"端口(&P)", ":", "增加(&A)", "删除(&R)", "-", "退出(&E)",  //
                                             "连接(&C)", ":", "显示主机名(&S)", "-", "断开连接(&D)",      //
                                             "其它功能(&O)", ":", "开机自动运行", "-", "数据备份设置", "-",
                                             "使用帮助"}));
  EXPECT_FALSE(ui.Enabled("N6")) << "no backup hook given: the item is disabled";
  EXPECT_EQ(ui.PageTitles(), (std::vector<std::string>{"客户端连接状态", "属性"}));
  EXPECT_EQ(ui.TrayMenuDefault(), "miProperties");
  EXPECT_TRUE(ui.Bold("miProperties"));
  // Before any start the restore flag is 0 and no port is current (-1).
  EXPECT_EQ(appserver::RestoreInProgress.load(), 0);
  EXPECT_EQ(form.CurrentPort(), -1);
}

TEST_F(MainFormTest, StartOpensTheStoredPortsAndSetsUpTheTray) {
  // Two separate sections make a list of two ports; each one opens on StartConsole, and the first
  // becomes current.
  const std::uint16_t a = FreePort(), b = FreePort();
  StorePort(a);
  StorePort(b);
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  form.StartConsole(false);
  ASSERT_EQ(form.PortCount(), 2);
  EXPECT_TRUE(form.PortAt(0).Active());
  EXPECT_TRUE(form.PortAt(1).Active());
  EXPECT_EQ(ui.PortRows(), 2);
  EXPECT_EQ(form.CurrentPort(), 0);
  EXPECT_TRUE(form.RegisteredOnly());
  EXPECT_EQ(ui.StatusText(), "当前  0  用户连接");
  EXPECT_EQ(form.TrayData().szTip, kCaption);
  EXPECT_EQ(form.TrayData().uID, kTrayIconId);
  EXPECT_EQ(ui.TrayMenu(), (std::vector<std::string>{"退出(&C)", "-", "属性(&P)"}));
  // No "TaskbarCreated" here: the shell watch runs.
  EXPECT_TRUE(ui.TimerActive("UpdateTimer"));
  EXPECT_EQ(form.TaskbarCreatedMessage(), 0u);

  // A client on the first port raises the status count to 1; dropping FClients and waiting for 0
  // leaves no connection behind for TearDown.
  Connect(form.PortAt(0).LocalPort(), 1);
  EXPECT_EQ(ui.StatusText(), "当前  1  用户连接");
  FClients.clear();
  EXPECT_TRUE(WaitFor([&] { return form.ConnectionCount() == 0; }));
}

TEST_F(MainFormTest, ServiceModeTrayMenuHoldsOnlyProperties) {
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  // A start message with wParam 1 puts the window in service mode, unlike StartConsole(false), and
  // the tray menu then holds only the properties item.
  form.HandleMessage(com::MSG{WM_CONSOLE_START, 1, 0, nullptr, nullptr});
  EXPECT_TRUE(form.ServiceMode());
  EXPECT_EQ(ui.TrayMenu(), (std::vector<std::string>{"属性(&P)"}));
}

TEST_F(MainFormTest, AShellThatSendsTaskbarCreatedNeedsNoWatch) {
  {
    registry::TRegistry reg;
    // With this shell value written, the start registers the TaskbarCreated message and leaves the
    // shell watch stopped; the previous test, without the value, sees the message stay 0 and
    // UpdateTimer run.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Microsoft\\Internet Explorer", true));
    reg.WriteString("Version", "9.11");
  }
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  form.StartConsole(false);
  EXPECT_FALSE(ui.TimerActive("UpdateTimer"));
  ASSERT_NE(form.TaskbarCreatedMessage(), 0u);
  // Delivering the registered message sets up the tray icon again, which the tip confirms.
  form.HandleMessage(com::MSG{form.TaskbarCreatedMessage(), 0, 0, nullptr, nullptr});
  EXPECT_EQ(form.TrayData().szTip, kCaption);
}

TEST_F(MainFormTest, AFailingPortEndsTheStartBeforeTheTray) {
  // holder keeps a system-chosen port open, so opening that stored port throws out of
  // StartConsole; the tip stays empty and the shell watch never starts, so the tray setup comes
  // after the ports.
  net::TListenSocket holder;
  holder.Open(0);
  StorePort(holder.LocalPort());
  StorePort(FreePort());
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  try {
    form.StartConsole(false);
    FAIL() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("打开 " + std::to_string(holder.LocalPort()) + " 端口  发生: "),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(form.TrayData().szTip.empty());
  EXPECT_FALSE(ui.TimerActive("UpdateTimer"));
}

TEST_F(MainFormTest, ShellWatchAddsTheIconWhenATrayComesBack) {
  bool tray = false;
  TConsoleOptions options;
  // The flag decides what TrayAvailable reports; each FireTimer is one shell-watch tick, so the
  // first adds no icon and the second, after the tray appears, adds it.
  options.TrayAvailable = [&] { return tray; };
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm(std::move(options));
  TConsoleDriver ui(form);
  form.StartConsole(false);
  ui.FireTimer("UpdateTimer");
  EXPECT_EQ(ui.TrayIconShown(), false);
  tray = true;
  ui.FireTimer("UpdateTimer");
  EXPECT_TRUE(ui.TrayIconShown());
  EXPECT_EQ(form.TrayData().szTip, kCaption);
}

TEST_F(MainFormTest, RightClickOffersTheTrayMenuOnlyWhileTheWindowIsHidden) {
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  form.StartConsole(false);
  // A right-click opens the tray menu while the window is hidden; once the window is shown, the
  // same click opens nothing.
  form.TrayIconNotify(WM_RBUTTONUP);
  EXPECT_TRUE(ui.TrayMenuShown());
  ui.CloseTrayMenu();

  form.show();
  form.TrayIconNotify(WM_RBUTTONUP);
  EXPECT_FALSE(ui.TrayMenuShown());
  form.TrayIconNotify(WM_LBUTTONDBLCLK);  // only brings it forward
  EXPECT_TRUE(form.isVisible());
  form.hide();
}

TEST_F(MainFormTest, DoubleClickOpensTheWindowModallyUntilItCloses) {
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm();
  form.StartConsole(false);
  bool shownModal = false;
  // The double click returns only when the modal window closes, so the check and the close are
  // queued first with a zero-delay timer that runs inside that modal loop.
  QTimer::singleShot(0, &form, [&] {
    shownModal = form.isVisible() && form.isModal();
    form.close();
  });
  form.TrayIconNotify(WM_LBUTTONDBLCLK);  // returns when the window closes
  EXPECT_TRUE(shownModal);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_EQ(FTerminations, 0) << "closing the window does not end anything";
}

TEST_F(MainFormTest, EachShowingBringsTheConnectionPageToTheFront) {
  StoreOnlyPort(FreePort());
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  form.StartConsole(false);
  // Two rounds show that leaving the properties page in front before a close does not carry over
  // to the next showing.
  for (int round = 0; round < 2; ++round) {
    form.show();
    EXPECT_EQ(ui.CurrentPage(), kConnectionsPage) << round;
    ui.ShowPage(kPropertiesPage);
    form.close();
    EXPECT_FALSE(form.isVisible());
  }
}

TEST_F(MainFormTest, ClosingTheShownWindowSavesWithoutAskingEvenWithClients) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TfrmMain& form = MakeForm();
  form.StartConsole(false);
  Connect(port, 1);
  // Deleting the settings first proves the close writes them back: both the port's section and
  // "Settings" reappear, with no question although a client is connected.
  ForgetSettings();
  form.show();
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_TRUE(StoredSection(std::to_string(port)));
  EXPECT_TRUE(StoredSection("Settings"));
}

TEST_F(MainFormTest, ExitWithClientsAsksAndNoKeepsTheProcessAndAsksAgainLater) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  form.StartConsole(false);
  Connect(port, 1);
  ForgetSettings();

  // Answers are taken from the script in order; No leaves the exit unrequested, saves nothing and
  // keeps the port and the shell watch running, while the later Yes asks again, terminates once
  // and saves.
  FNotice.Answers = {sys::IDNO};
  form.miCloseClick();
  ASSERT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_EQ(FNotice.Boxes[0].Text, kDisconnectQuestion);
  EXPECT_EQ(FNotice.Boxes[0].Flags & sys::MB_TYPEMASK, sys::MB_YESNO);
  EXPECT_FALSE(form.ExitRequested());
  EXPECT_EQ(FTerminations, 0);
  EXPECT_FALSE(StoredSection("Settings")) << "a refused close saves nothing";
  EXPECT_TRUE(ui.TimerActive("UpdateTimer")) << "the shell watch goes on";
  EXPECT_TRUE(form.PortAt(0).Active());

  FNotice.Answers = {sys::IDYES};
  form.miCloseClick();
  EXPECT_EQ(FNotice.Boxes.size(), 2u) << "asked again";
  EXPECT_EQ(FTerminations, 1);
  EXPECT_TRUE(StoredSection(std::to_string(port)));
}

TEST_F(MainFormTest, ARefusedTerminationLeavesTheExitRequestSoTheNextCloseAsks) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  // Terminate now refuses, so the exit request stays set; the next close of the shown window with
  // a client asks, No keeps it open and clears the request, and the close after that neither asks
  // nor stays open.
  FTerminationAgrees = false;
  TfrmMain& form = MakeForm();
  form.StartConsole(false);
  form.miCloseClick();  // no client: no question, saved, the termination refused
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_EQ(FTerminations, 1);
  EXPECT_TRUE(form.ExitRequested());
  EXPECT_TRUE(StoredSection("Settings"));

  Connect(port, 1);
  form.show();
  FNotice.Answers = {sys::IDNO};
  form.close();
  ASSERT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_EQ(FNotice.Boxes[0].Text, kDisconnectQuestion);
  EXPECT_TRUE(form.isVisible()) << "No keeps the window open";
  form.close();  // the request was cleared: no question now
  EXPECT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, SaveOnStopWritesTheSettingsWithoutAQuestion) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TfrmMain& form = MakeForm();
  form.StartConsole(false);
  Connect(port, 1);
  ForgetSettings();
  FNotice.Answers = {sys::IDNO};
  form.miCloseClick();  // the question is answered No: nothing saved
  ASSERT_FALSE(StoredSection(std::to_string(port)));
  FNotice.Boxes.clear();
  // SaveOnStop writes even after the question was answered No, and it shows no box.
  form.SaveOnStop();
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_TRUE(StoredSection(std::to_string(port)));
}

TEST_F(MainFormTest, DestroyingTheWindowClosesThePortsAndTheirConnections) {
  const std::uint16_t port = FreePort();
  StoreOnlyPort(port);
  TfrmMain& form = MakeForm();
  form.StartConsole(false);
  Connect(port, 1);
  // Destroying the window in the test body closes its port and the connection: the client reads 0
  // bytes, no error is reported, and the port can be opened again.
  FForm.reset();
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  char byte = 0;
  EXPECT_EQ(::recv(FClients[0]->Handle(), &byte, 1, 0), 0) << "closed by the server";
  net::TListenSocket again;
  EXPECT_NO_THROW(again.Open(port)) << "the port is free again";
}

TEST_F(MainFormTest, StartWithLoginTwiceLeavesNoRunValueAndNoEntry) {
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  // N5 toggles start-with-login: on writes both a Run value and an autostart entry whose Exec path
  // is quoted because it holds a space; a second trigger removes both.
  ui.Trigger("N5");
  EXPECT_TRUE(ui.Checked("N5"));
  EXPECT_EQ(RunValue(), "/opt/socket server/socketserver");
  ASSERT_TRUE(std::filesystem::exists(AutoStartEntryPath()));
  EXPECT_NE(ss::testing::TTempSysRoot::ReadFile(AutoStartEntryPath()).find(
                "Exec=\"/opt/socket server/socketserver\"\n"),
            std::string::npos);

  ui.Trigger("N5");
  EXPECT_FALSE(ui.Checked("N5"));
  EXPECT_EQ(RunValue(), "<missing>");
  EXPECT_FALSE(std::filesystem::exists(AutoStartEntryPath()));
  EXPECT_TRUE(FNotice.Errors.empty());
}

TEST_F(MainFormTest, StartWithLoginThatCannotWriteKeepsTheMarkAndReports) {
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  std::filesystem::create_directories(FRoot.Path() / "etc/xdg");
  // A file where the autostart folder belongs makes the entry unwritable; the item stays unchecked
  // and exactly one error is reported.
  std::ofstream(FRoot.Path() / "etc/xdg/autostart") << "a file where the folder should be";
  ui.Trigger("N5");
  EXPECT_FALSE(ui.Checked("N5"));
  ASSERT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_NE(FNotice.Errors[0].find("Cannot write the autostart entry"), std::string::npos) << FNotice.Errors[0];
}

TEST_F(MainFormTest, RestoreFlagIsShownEverySecond) {
  TConsoleOptions options;
  // A 10 ms interval lets the flag's change show well within WaitFor's limit; RestoreInProgress is
  // shared state, so the test sets it back to 0.
  options.RestoreFlagInterval = std::chrono::milliseconds(10);
  TfrmMain& form = MakeForm(std::move(options));
  TConsoleDriver ui(form);
  appserver::RestoreInProgress.store(1);
  EXPECT_TRUE(WaitFor([&] { return ui.RestoreFlagText() == "1"; }));
  appserver::RestoreInProgress.store(0);
  EXPECT_TRUE(WaitFor([&] { return ui.RestoreFlagText() == "0"; }));
}

TEST_F(MainFormTest, TheClocksRunFromTheStartAtTheirIntervalsAndTheShellWatchOnlyOnceStarted) {
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  // UpdateTimer ticks every 2000 ms, Timer1 every 55000 ms and Timer2 every 1000 ms; Timer1 and
  // Timer2 run from construction, UpdateTimer only after a start.
  EXPECT_EQ(ui.TimerInterval("UpdateTimer"), std::chrono::milliseconds(2000));
  EXPECT_EQ(ui.TimerInterval("Timer1"), std::chrono::milliseconds(55000));
  EXPECT_EQ(ui.TimerInterval("Timer2"), std::chrono::milliseconds(1000));
  EXPECT_TRUE(ui.TimerActive("Timer1"));
  EXPECT_TRUE(ui.TimerActive("Timer2"));
  EXPECT_FALSE(ui.TimerActive("UpdateTimer"));
}

TEST_F(MainFormTest, BackupClockCallsTheDailyCheck) {
  int checks = 0;
  TConsoleOptions options;
  options.BackupInterval = std::chrono::milliseconds(10);
  options.DailyBackupCheck = [&] { ++checks; };
  MakeForm(std::move(options));
  // Waiting for at least two checks proves the backup clock repeats rather than firing once.
  EXPECT_TRUE(WaitFor([&] { return checks >= 2; }));
}

}  // namespace
}  // namespace ss::console::test
