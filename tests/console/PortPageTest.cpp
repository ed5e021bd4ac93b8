// The port list and the page "属性": choosing, adding, removing and applying,
// the modified marks and the checks of the numeric fields, and a port changed
// on the page saved on close and read back at the next start.
#include <QAction>

#include "ConsoleDriver.h"
#include "ConsoleFixture.h"
#include "console/ActionList.h"
#include "console/ConsoleTexts.h"
#include "dispatch/SettingsStore.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/net/ListenSocket.h"

namespace ss::console::test {
namespace {

// Strings turns port numbers into their decimal texts in the given order, for comparison with
// PortTexts; for example, {211, 212} gives {"211", "212"}.
std::vector<std::string> Strings(std::initializer_list<int> ports) {
  std::vector<std::string> texts;
  for (int port : ports) texts.push_back(std::to_string(port));
  return texts;
}

// Builds on ConsoleFixture, which supplies MakeForm, the stored-port helpers, FNotice, FClients
// and RunIdle used throughout these cases.
class PortPageTest : public ConsoleFixture {
 protected:
  // The window started with the ports stored now.
  TfrmMain& Started() {
    // MakeForm builds the window from whatever ports are stored at this moment, so every StorePort
    // of a case must come before Started.
    TfrmMain& form = MakeForm();
    form.StartConsole(false);
    return form;
  }
  // The list index of port.
  static int IndexOf(const TfrmMain& form, int port) {
    // Linear search over the list; returns -1 when the port is absent, which is why the loop case
    // asserts the index before selecting it.
    for (int i = 0; i < form.PortCount(); ++i) {
      if (form.PortAt(i).Port() == port) return i;
    }
    return -1;
  }
  // Asks the apply action's update rule directly, so the answer is current at once;
  // ui.Enabled("ApplyAction") changes only after an idle pass.
  bool Marked(const TfrmMain& form) const { return form.ApplyActionUpdate(); }
};

// Runs before StartConsole. The page already has its groups, labels and limits, but no port is
// current, so the port field is still off.
TEST_F(PortPageTest, PageCarriesItsGroupsLabelsAndDescriptions) {
  TfrmMain& form = MakeForm();
  TConsoleDriver ui(form);
  EXPECT_EQ(ui.GroupTitles(), (std::vector<std::string>{"端口", "线程缓存", "超时", "拦截GUID"}));
  const std::vector<std::string> labels = ui.PageLabels();
  for (const char* expected :
       {"&L监听端口", "线程缓存容量", "非活动超时时间长", "&GUID:",
        "许多端口被一些特殊服务的会话所占用，如FTP，Http等，端口是服务器提供服务和客户端请求服务的连接ID",
        "线程缓存是指可以拒绝的新客户端连接的最大线程数量",
        "非活动超时指的是一个客户端可以在断开连接前可以处于非活动状态的分钟数(0表示无穷大)",
        "拦截GUID是一个数据拦截器COM对象的GUID。了解详细内容请看帮助。"}) {
    // Each expected text only has to appear somewhere among the labels; their order and any extra
    // labels are not checked.
    EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected;
  }
  EXPECT_EQ(ui.ApplyText(), "应用(&A)");
  EXPECT_FALSE(ui.FieldEnabled(TField::Port)) << "no port is current before the start";
  // Timeout steps by 30; the 1020 case relies on this when one step up gives 1050.
  EXPECT_EQ(ui.UpDownMax(TField::Port), 32767);
  EXPECT_EQ(ui.UpDownMax(TField::ThreadCacheSize), 1000);
  EXPECT_EQ(ui.UpDownIncrement(TField::Timeout), 30);
}

TEST_F(PortPageTest, StartShowsTheFirstPortWithoutMarks) {
  const std::uint16_t port = PagePort();
  // Two ports are stored. The first has cache 3, timeout 1020 and a GUID. The second takes the
  // helper's defaults.
  StorePort(port, 3, 1020, "{00000000-0000-0000-0000-000000000001}");
  StorePort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  // Index 0 is current after the start, whatever port it holds. That is why the field is compared
  // with PortAt(0) rather than with port.
  ASSERT_EQ(form.CurrentPort(), 0);
  EXPECT_EQ(ui.HighlightedPort(), 0);
  EXPECT_EQ(ui.FieldText(TField::Port), std::to_string(form.PortAt(0).Port()));
  EXPECT_TRUE(ui.FieldEnabled(TField::Port));
  // The update rules run only when the loop is idle. Without this pass, ApplyAction would still
  // show its state from construction.
  RunIdle();
  EXPECT_FALSE(ui.Enabled("ApplyAction")) << "values the program wrote carry no mark";
  EXPECT_FALSE(ui.ApplyEnabled());
}

// Checks that 1020 shows with no digit grouping and is read back as 1020 on apply. One step up
// must then give 1020 + 30 = 1050.
TEST_F(PortPageTest, ATimeOutOf1020ShowsWithoutGroupingAndAppliesCleanly) {
  const std::uint16_t port = PagePort();
  StorePort(port, 10, 1020);
  StorePort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  const int index = IndexOf(form, port);
  form.SelectPort(index);
  EXPECT_EQ(ui.FieldText(TField::Timeout), "1020");
  ui.TypeInto(TField::ThreadCacheSize, "4");
  ui.PressApply();
  // The streamed front() is evaluated only when the expectation fails, that is, only when Errors
  // is non-empty.
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  EXPECT_EQ(form.PortAt(index).Timeout(), 1020);
  EXPECT_EQ(form.PortAt(index).ThreadCacheSize(), 4);
  ui.ClickUpDown(TField::Timeout, true);
  EXPECT_EQ(ui.FieldText(TField::Timeout), "1050");
}

// The stored default cache is 10, so one step up must give 11. The step sets the field's mark, but
// the apply action follows only after RunIdle.
TEST_F(PortPageTest, SteppingAnUpDownMarksItsFieldAndEnablesApply) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  RunIdle();
  ASSERT_FALSE(ui.Enabled("ApplyAction"));
  const std::string before = ui.FieldText(TField::ThreadCacheSize);
  ui.ClickUpDown(TField::ThreadCacheSize, true);
  EXPECT_EQ(ui.FieldText(TField::ThreadCacheSize), "11") << before;
  EXPECT_TRUE(ui.FieldModified(TField::ThreadCacheSize));
  EXPECT_FALSE(ui.Enabled("ApplyAction")) << "the rule runs when the application is idle";
  RunIdle();
  EXPECT_TRUE(ui.Enabled("ApplyAction"));
  EXPECT_TRUE(ui.ApplyEnabled());
  ui.PressApply();
  EXPECT_EQ(form.PortAt(0).ThreadCacheSize(), 11);
  // After the apply, the port listens again and the marks are cleared.
  EXPECT_TRUE(form.PortAt(0).Active());
  EXPECT_FALSE(Marked(form));
}

// Clamping at both ends: 1000 is the cache maximum, so a step up keeps 1000. For the timeout, 15
// minus the step of 30 stops at 0 rather than going to -15.
TEST_F(PortPageTest, UpDownsStayInTheirRangesAndTakeTheTypedNumber) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  ui.TypeInto(TField::ThreadCacheSize, "1000");
  ui.ClickUpDown(TField::ThreadCacheSize, true);
  EXPECT_EQ(ui.FieldText(TField::ThreadCacheSize), "1000");
  ui.TypeInto(TField::Timeout, "15");
  ui.ClickUpDown(TField::Timeout, false);
  EXPECT_EQ(ui.FieldText(TField::Timeout), "0");
}

// Add makes the new entry the current port plus one, so 211 gives 212. The new entry stays closed,
// and the window switches to the properties page with focus on PortNo.
TEST_F(PortPageTest, AddWhile211IsCurrentMakesTheNextPortCurrentAndClosed) {
  // 211 when this machine lets the test listen there, else a free port.
  const std::uint16_t port = PortIfFree(211);
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  // The window is shown so that the page switch and the focus can be checked.
  form.show();
  ui.ShowPage(kConnectionsPage);
  ui.Trigger("miAdd");
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  EXPECT_EQ(form.PortTexts(), Strings({port, port + 1}));
  EXPECT_EQ(form.CurrentPort(), 1);
  EXPECT_EQ(ui.HighlightedPort(), 1);
  EXPECT_EQ(ui.FieldText(TField::Port), std::to_string(port + 1));
  EXPECT_EQ(ui.FieldText(TField::ThreadCacheSize), "10");
  EXPECT_EQ(ui.FieldText(TField::Timeout), "0");
  EXPECT_FALSE(form.PortAt(1).Active()) << "a new port listens once a change to it is applied";
  EXPECT_TRUE(form.PortAt(0).Active());
  EXPECT_EQ(ui.CurrentPage(), kPropertiesPage);
  EXPECT_EQ(ui.FocusedControl(), "PortNo");
  EXPECT_FALSE(Marked(form));
  form.hide();
}

// The typed port and cache 3 are applied to entry 0 before the entry is added. The new port is
// therefore typed + 1, not the stored port + 1.
TEST_F(PortPageTest, AddAppliesThePendingChangesOfTheCurrentPortFirst) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  const std::uint16_t typed = PagePort();
  ui.TypeInto(TField::Port, std::to_string(typed));
  ui.TypeInto(TField::ThreadCacheSize, "3");
  ui.Trigger("miAdd");
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  EXPECT_EQ(form.PortTexts(), Strings({typed, typed + 1}));
  EXPECT_EQ(form.PortAt(0).Port(), typed);
  EXPECT_EQ(form.PortAt(0).ThreadCacheSize(), 3);
  EXPECT_TRUE(form.PortAt(0).Active());
  EXPECT_EQ(form.PortAt(0).LocalPort(), typed);
  EXPECT_EQ(form.CurrentPort(), 1);
}

// holder keeps a port bound. Applying the typed port therefore fails in bind, and that apply runs
// as part of picking port 1.
TEST_F(PortPageTest, AnApplyThatFailsWhileChoosingKeepsTheCurrentPort) {
  StorePort(PagePort());
  StorePort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  net::TListenSocket holder;
  // PagePort is opened here, and the port actually bound is read back with LocalPort.
  holder.Open(PagePort());
  ui.TypeInto(TField::Port, std::to_string(holder.LocalPort()));
  ui.PickPort(1);  // the operator clicks the second port
  ASSERT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_NE(FNotice.Errors[0].find("on API 'bind'"), std::string::npos) << FNotice.Errors[0];
  // The failed apply had already closed entry 0, which stays closed. Current and highlight return
  // to 0.
  EXPECT_EQ(form.CurrentPort(), 0);
  EXPECT_EQ(ui.HighlightedPort(), 0) << "the highlight went back";
  EXPECT_FALSE(form.PortAt(0).Active());
  EXPECT_TRUE(Marked(form)) << "the marks stay for a later apply";
}

// With one port, triggering the disabled action anyway removes nothing, because the rule is asked
// again before the command runs. After Add there are two ports, and the action is enabled after an
// idle pass.
TEST_F(PortPageTest, RemoveIsDisabledWithOnePort) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  RunIdle();
  EXPECT_FALSE(ui.Enabled("RemovePortAction"));
  ui.Trigger("RemovePortAction");
  EXPECT_EQ(form.PortCount(), 1);
  ui.Trigger("miAdd");
  RunIdle();
  EXPECT_TRUE(ui.Enabled("RemovePortAction"));
}

// kept and gone are read from the list rather than taken from first and second, since the list
// order decides which entry is removed.
TEST_F(PortPageTest, RemoveDropsTheUnappliedChangesAndShowsTheFirstPort) {
  const std::uint16_t first = PagePort(), second = PagePort();
  StorePort(first);
  StorePort(second);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  const std::uint16_t kept = static_cast<std::uint16_t>(form.PortAt(0).Port());
  const std::uint16_t gone = static_cast<std::uint16_t>(form.PortAt(1).Port());
  ui.PickPort(1);
  ASSERT_EQ(form.CurrentPort(), 1);
  ui.TypeInto(TField::ThreadCacheSize, "5");
  RunIdle();
  ASSERT_TRUE(ui.Enabled("RemovePortAction"));
  ui.Trigger("RemovePortAction");
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  EXPECT_EQ(form.PortTexts(), Strings({kept}));
  EXPECT_EQ(form.CurrentPort(), 0);
  EXPECT_EQ(ui.FieldText(TField::Port), std::to_string(kept));
  EXPECT_FALSE(Marked(form));
  // Opening the removed port must succeed, which shows its listener was closed.
  net::TListenSocket again;
  EXPECT_NO_THROW(again.Open(gone)) << "the removed port no longer listens";
}

// Leaving a field checks only the port field, so "ten" is reported on apply. The port keeps
// serving because the fields are parsed before it closes.
TEST_F(PortPageTest, ANonIntegerThreadCacheIsReportedOnApplyAndThePortKeepsServing) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  ui.TypeInto(TField::ThreadCacheSize, "ten");
  ui.Leave(TField::ThreadCacheSize);
  EXPECT_TRUE(FNotice.Errors.empty()) << "leaving a field checks only the port field";
  ui.PressApply();
  ASSERT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_EQ(FNotice.Errors[0], "'ten' is not a valid integer value");
  EXPECT_TRUE(form.PortAt(0).Active()) << "the fields are read before the port closes";
  RunIdle();
  EXPECT_TRUE(ui.Enabled("ApplyAction"));

  // A valid value then applies normally, and the error count stays at 1.
  ui.TypeInto(TField::ThreadCacheSize, "4");
  ui.PressApply();
  EXPECT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_TRUE(form.PortAt(0).Active());
  EXPECT_EQ(form.PortAt(0).ThreadCacheSize(), 4);
  EXPECT_FALSE(Marked(form));
}

// A bad port is reported when another field is left, and focus goes back to PortNo. miExit and
// miAdd run the same check, and each adds one error: exit keeps the window and add leaves one
// port.
TEST_F(PortPageTest, LeavingAFieldWithABadPortReportsItAndFocusesThePortField) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  form.show();
  ui.TypeInto(TField::Port, "21a");
  ui.Focus(TField::Timeout);
  ui.Leave(TField::Timeout);
  ASSERT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_EQ(FNotice.Errors[0], "'21a' is not a valid integer value");
  EXPECT_EQ(ui.FocusedControl(), "PortNo");

  FNotice.Errors.clear();
  ui.Trigger("miExit");
  ASSERT_EQ(FNotice.Errors.size(), 1u) << "退出(&E) checks the fields";
  EXPECT_TRUE(form.isVisible());
  ui.Trigger("miAdd");
  EXPECT_EQ(FNotice.Errors.size(), 2u);
  EXPECT_EQ(form.PortCount(), 1);
  form.hide();
}

// A GUID-only change with a client connected asks the kill-connections question. On No, nothing is
// applied, the client stays and the marks stay. On Yes, the port reopens, the server closes the
// client, and its row goes.
TEST_F(PortPageTest, ChangingOnlyTheGuidReopensThePortAndAsksFirstWithClients) {
  const std::uint16_t port = PagePort();
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  Connect(port, 1);
  const std::string guid = "{6E5A2B10-0C3D-4B7E-9F21-3A4B5C6D7E8F}";
  ui.TypeInto(TField::InterceptGUID, guid);

  FNotice.Answers = {sys::IDNO};
  ui.PressApply();
  ASSERT_EQ(FNotice.Boxes.size(), 1u);
  EXPECT_EQ(FNotice.Boxes[0].Text, kKillConnectionsQuestion);
  // The mask keeps only the button set, so other flag bits do not affect the comparison.
  EXPECT_EQ(FNotice.Boxes[0].Flags & sys::MB_TYPEMASK, sys::MB_YESNO);
  EXPECT_EQ(form.PortAt(0).InterceptGUID(), "");
  EXPECT_EQ(form.ConnectionCount(), 1);
  EXPECT_TRUE(Marked(form));

  FNotice.Answers = {sys::IDYES};
  ui.PressApply();
  EXPECT_EQ(FNotice.Boxes.size(), 2u);
  EXPECT_EQ(form.PortAt(0).InterceptGUID(), guid);
  EXPECT_EQ(form.ConnectionCount(), 0) << "the close ended the connection and its row";
  EXPECT_TRUE(ClosedByServer(*FClients[0]));
  EXPECT_TRUE(form.PortAt(0).Active());
  EXPECT_FALSE(Marked(form));

  // With no clients left, no question is asked and the box count stays at 2.
  ui.TypeInto(TField::InterceptGUID, "");
  ui.PressApply();
  EXPECT_EQ(FNotice.Boxes.size(), 2u) << "no clients: no question";
  EXPECT_EQ(form.PortAt(0).InterceptGUID(), "");
}

TEST_F(PortPageTest, NumbersOutsideTheRangesAreShownAndRefusedWithoutClosingThePort) {
  // Ports the system hands out lie above 32767 on most machines; take one.
  std::uint16_t high = 0;
  {
    // Opening port 0 lets the system choose a free port. The probe closes at the end of the block,
    // so that port can then be stored and listened on.
    net::TListenSocket probe;
    probe.Open(0);
    high = probe.LocalPort();
  }
  if (high <= 32767) GTEST_SKIP() << "the system handed out no port above 32767";
  StorePort(high, 10, 0);
  StorePort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  const int index = IndexOf(form, high);
  form.SelectPort(index);
  EXPECT_EQ(ui.FieldText(TField::Port), std::to_string(high)) << "shown as stored";
  // The up-down is clamped to its 32767 maximum while the field shows the stored number.
  EXPECT_EQ(ui.UpDownPosition(TField::Port), 32767);
  ui.TypeInto(TField::ThreadCacheSize, "5");
  // The out-of-range port refuses the apply. The port keeps listening, and its cache keeps the old
  // 10.
  ui.PressApply();
  ASSERT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_EQ(FNotice.Errors[0],
            "监听端口: '" + std::to_string(high) + "' is out of range; enter a number from 1 to 32767");
  EXPECT_TRUE(form.PortAt(index).Active());
  EXPECT_EQ(form.PortAt(index).ThreadCacheSize(), 10);

  // Each field is then put out of range in turn, above 1000 and below 0. Each refusal adds exactly
  // one error and leaves the port as it was.
  ui.TypeInto(TField::Port, std::to_string(PagePort()));
  ui.TypeInto(TField::ThreadCacheSize, "1001");
  ui.PressApply();
  ASSERT_EQ(FNotice.Errors.size(), 2u);
  EXPECT_EQ(FNotice.Errors[1], "线程缓存容量: '1001' is out of range; enter a number from 0 to 1000");
  ui.TypeInto(TField::ThreadCacheSize, "10");
  ui.TypeInto(TField::Timeout, "-1");
  ui.PressApply();
  ASSERT_EQ(FNotice.Errors.size(), 3u);
  EXPECT_EQ(FNotice.Errors[2], "非活动超时时间长: '-1' is out of range; enter a number from 0 to 32767");
  EXPECT_TRUE(form.PortAt(index).Active());
  EXPECT_EQ(form.PortAt(index).Port(), high);
}

// The close applies and saves. FForm.reset drops the first window, so the next Started builds a
// fresh one from the stored settings alone.
TEST_F(PortPageTest, APortChangedOnThePageIsSavedOnCloseAndReadBackAtTheNextStart) {
  StoreOnlyPort(PagePort());
  {
    TfrmMain& form = Started();
    TConsoleDriver ui(form);
    const std::uint16_t changed = PagePort();
    form.show();
    ui.TypeInto(TField::Port, std::to_string(changed));
    ui.TypeInto(TField::ThreadCacheSize, "7");
    ui.TypeInto(TField::Timeout, "90");
    form.close();  // the close query applies and saves
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
    EXPECT_TRUE(form.PortAt(0).Active());
    FForm.reset();

    TfrmMain& again = Started();
    TConsoleDriver uiAgain(again);
    ASSERT_EQ(again.PortTexts(), Strings({changed}));
    EXPECT_EQ(again.PortAt(0).ThreadCacheSize(), 7);
    EXPECT_EQ(again.PortAt(0).Timeout(), 90);
    EXPECT_TRUE(again.PortAt(0).Active());
    EXPECT_EQ(uiAgain.FieldText(TField::Port), std::to_string(changed));
  }
}

// Enter in a field of the window is no click on "应用(&A)": nothing half
// typed is applied, the window stays.
TEST_F(PortPageTest, EnterInAFieldAppliesNothing) {
  // Each field in turn gets "1" and then Enter. Nothing may be applied and the window must stay.
  // The field is then set back to its stored value, so the next field starts from the stored port.
  const std::uint16_t port = PagePort();
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  // Apply is neither the default nor the auto-default button, so Enter in a field does not press
  // it.
  EXPECT_FALSE(ui.ApplyIsAutoDefault());
  EXPECT_FALSE(ui.ApplyIsDefault());
  form.show();
  ui.ShowPage(kPropertiesPage);
  for (const TField field : {TField::Port, TField::ThreadCacheSize, TField::Timeout, TField::InterceptGUID}) {
    SCOPED_TRACE(ui.FieldName(field));
    ui.TypeInto(field, "1");
    RunIdle();
    ASSERT_TRUE(ui.ApplyEnabled());
    ui.PressEnterIn(field);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.PortAt(0).Port(), port);
    EXPECT_EQ(form.PortAt(0).ThreadCacheSize(), 10);
    EXPECT_EQ(form.PortAt(0).Timeout(), 0);
    EXPECT_EQ(form.PortAt(0).InterceptGUID(), "");
    EXPECT_TRUE(Marked(form));
    ui.TypeInto(field, field == TField::Port              ? std::to_string(port)
                       : field == TField::ThreadCacheSize ? "10"
                       : field == TField::InterceptGUID   ? ""
                                                          : "0");
  }
  form.hide();
}

// The expected message shows the typed value plus one, 2147483648. So the next port is computed
// without int overflow, and the range check refuses it before any entry is added.
TEST_F(PortPageTest, AddOnTheLargestIntegerIsRefusedWithoutAnEntry) {
  StoreOnlyPort(PagePort());
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  ui.TypeInto(TField::Port, "2147483647");
  ui.Trigger("miAdd");
  ASSERT_EQ(FNotice.Errors.size(), 1u);
  EXPECT_EQ(FNotice.Errors[0], "监听端口: '2147483648' is out of range; enter a number from 1 to 32767");
  EXPECT_EQ(form.PortCount(), 1);
  EXPECT_EQ(form.CurrentPort(), 0);
}

// With a client connected, a No to "Cannot change settings…" while choosing
// another port drops the changes, and while closing keeps the port: the
// settings key gets the port as it was. Yes saves the change.
TEST_F(PortPageTest, TheAnswerAboutKillingConnectionsDecidesWhatIsSaved) {
  // Four runs: choose or close, each with No or Yes. Each run forgets the settings and builds a
  // new window with a client on port.
  enum class EVia { Choose, Close };
  for (const EVia via : {EVia::Choose, EVia::Close}) {
    for (const int answer : {sys::IDNO, sys::IDYES}) {
      SCOPED_TRACE(std::string(via == EVia::Choose ? "choose" : "close") + (answer == sys::IDNO ? " no" : " yes"));
      ForgetSettings();
      const std::uint16_t port = PagePort(), other = PagePort(), changed = PagePort();
      StorePort(port);
      StorePort(other);
      FForm.reset();
      TfrmMain& form = Started();
      TConsoleDriver ui(form);
      const int index = IndexOf(form, port);
      ASSERT_NE(index, -1);
      form.SelectPort(index);
      Connect(port, 1);
      form.show();
      ui.TypeInto(TField::Port, std::to_string(changed));
      FNotice.Boxes.clear();
      FNotice.Answers = {answer};
      if (via == EVia::Choose) {
        // With two entries, 1 - index picks the other one. The pick moves on whatever the answer.
        ui.PickPort(1 - index);
        EXPECT_EQ(form.CurrentPort(), 1 - index) << "the choice goes on either way";
      }
      form.close();
      // All four runs show exactly one box. On the choose path, the question comes with the pick,
      // and the close asks nothing more.
      ASSERT_EQ(FNotice.Boxes.size(), 1u);
      EXPECT_EQ(FNotice.Boxes[0].Text, kKillConnectionsQuestion);
      EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
      const bool applied = answer == sys::IDYES;
      // Yes saves the changed port's section; No keeps the old port's section. The other port is
      // saved in every run.
      EXPECT_EQ(StoredSection(std::to_string(changed)), applied);
      EXPECT_EQ(StoredSection(std::to_string(port)), !applied);
      EXPECT_TRUE(StoredSection(std::to_string(other)));
      // The client is dropped before the next run rebuilds everything.
      FClients.clear();
    }
  }
}

// The added port is saved on close and listens after the restart.
TEST_F(PortPageTest, AnAddedPortIsSavedAndListensAfterTheNextStart) {
  const std::uint16_t port = PagePort();
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  ui.Trigger("miAdd");
  const int added = form.PortAt(1).Port();
  form.show();
  form.close();
  FForm.reset();
  // If the added port is taken on this machine, the case is skipped. The probe closes before the
  // restart so that the new start can bind the port.
  net::TListenSocket probe;
  try {
    probe.Open(static_cast<std::uint16_t>(added));
  } catch (const std::exception&) {
    GTEST_SKIP() << "port " << added << " is taken on this machine";
  }
  probe.Close();
  TfrmMain& again = Started();
  EXPECT_EQ(again.PortTexts(), Strings({port, added}));
  EXPECT_TRUE(again.PortAt(1).Active());
}

// With a client connected, a stop saves without asking and leaves the stored cache at 10. Once no
// connection remains, the next stop applies and stores 6.
TEST_F(PortPageTest, AStopSavesWithoutAskingAndAppliesOnlyWhereNoClientIsConnected) {
  const std::uint16_t port = PagePort();
  StoreOnlyPort(port);
  TfrmMain& form = Started();
  TConsoleDriver ui(form);
  ui.TypeInto(TField::ThreadCacheSize, "6");
  Connect(port, 1);
  form.SaveOnStop();
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_EQ(dispatch::TSettingsStore().ReadInteger(std::to_string(port), "ThreadCacheSize", -1), 10);
  EXPECT_EQ(form.ConnectionCount(), 1);

  FClients.clear();
  // The row goes first; the port counts the connection until its thread is done.
  ASSERT_TRUE(WaitFor([&] { return form.PortAt(0).ActiveConnections() == 0; }));
  form.SaveOnStop();
  EXPECT_EQ(dispatch::TSettingsStore().ReadInteger(std::to_string(port), "ThreadCacheSize", -1), 6);
}

// ---- the commands' update rules ----

TEST(ActionListTest, RulesRunWhenTheLoopIsIdleAndAgainRightBeforeTheCommand) {
  // The action reads as enabled right after Add. Triggering it while the rule is false runs
  // nothing and disables the action at once. An idle pass raises IdlePasses and enables it again,
  // and then a trigger runs the command exactly once.
  QAction action(nullptr);
  bool allowed = true;
  int runs = 0;
  TActionList actions(nullptr);
  actions.Add(&action, [&] { ++runs; }, [&] { return allowed; });
  EXPECT_TRUE(action.isEnabled());
  allowed = false;
  action.trigger();  // still shown enabled: the rule is asked once more
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(action.isEnabled());
  allowed = true;
  const int passes = actions.IdlePasses();
  ConsoleFixture::RunIdle();
  EXPECT_GT(actions.IdlePasses(), passes);
  EXPECT_TRUE(action.isEnabled());
  action.trigger();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace ss::console::test
