// The COM server part: start modes, the registration entries, the class
// factory making each object on a thread of its own, object counting, the
// "DAX Error" and "COM Server Warning" boxes, automation mode, and the error
// report of one line per burst.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/sys/BurstReport.h"
#include "appserver/comserver/ComServerFixture.h"
#include "platform/comrt/Categories.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/registry/RegistryApi.h"
#include "protocol/ClassActivation.h"
#include "protocol/AppServerName.h"
#include "protocol/ClassRegistration.h"
#include "support/ParamName.h"

namespace ss::appserver {
namespace {

using namespace com;
using namespace std::chrono_literals;

// The class's key under HKEY_CLASSES_ROOT and its bare id are both literal text, so these checks
// compare the exact strings clients read from the registry rather than values derived from the
// server's own constants.
const std::string kClassKey = "CLSID\\{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}";
const std::string kClassId = "{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}";
// The type library id, expected under TypeLib and as the TypeLib value of both the class key and
// the interface key.
const std::string kLibId = "{B4A17842-4CBD-48C5-932A-837182036CC6}";
// The ProgID as the registry must hold it, spelled out on purpose: these
// tests check the text clients look the server up by, not only the constant.
const std::string kProgIdText = "pBrelSrvr.operationLayer";
// The category id whose key must exist under the class's Implemented Categories key after a start.
const std::string kCategory = "{13E85B3C-9508-11D2-AB63-00C04FA35CFA}";

// Adds nothing to the fixture, so each test starts from the fresh machine root and site database
// that TComServerFixture sets up, with no server until StartServer is called.
class ComServerTest : public testing::TComServerFixture {};

// ---- start modes ---------------------------------------------------------------

struct TModeCase {
  // The command line as the process would receive it, without the program name.
  std::vector<std::string> Arguments;
  // The mode StartModeFromArguments must derive from those arguments.
  TStartMode Mode;
};
// A case prints as its command line.
void PrintTo(const TModeCase& c, std::ostream* out) {
  *out << "command line:";
  // Each argument gets a leading space. {"/REGSERVER", "-Embedding"} prints "command line:
  // /REGSERVER -Embedding", and an empty case prints "command line:".
  for (const std::string& argument : c.Arguments) *out << ' ' << argument;
}

// Uses no fixture state: it calls StartModeFromArguments directly and never starts a server.
class StartModeTest : public ::testing::TestWithParam<TModeCase> {};

// "SlashUNREGSERVER_SlashREGSERVER" for {"/UNREGSERVER", "/REGSERVER"}.
std::string CommandLineName(const std::vector<std::string>& arguments) {
  // Builds the name gtest gives each case, joining the readable form of each argument with
  // underscores.
  std::string name;
  for (const std::string& argument : arguments) name += (name.empty() ? "" : "_") + ss::testing::ReadableName(argument);
  // An empty argument list still needs a test name, so it is named "NoArguments".
  return name.empty() ? "NoArguments" : name;
}

TEST_P(StartModeTest, FromTheCommandLine) {
  EXPECT_EQ(StartModeFromArguments(GetParam().Arguments), GetParam().Mode);
}

// The table shows that a switch matches regardless of case, with either a '/' or '-' prefix, and
// only as a whole word. "/RegServerX", a bare "REGSERVER" and a lone "/" all give Normal. In the
// two-switch cases, the later switch's mode is the one expected.
INSTANTIATE_TEST_SUITE_P(
    Switches, StartModeTest,
    ::testing::Values(TModeCase{{}, TStartMode::Normal}, TModeCase{{"/REGSERVER"}, TStartMode::Register},
                      TModeCase{{"-regserver"}, TStartMode::Register}, TModeCase{{"/RegServerX"}, TStartMode::Normal},
                      TModeCase{{"REGSERVER"}, TStartMode::Normal}, TModeCase{{"/"}, TStartMode::Normal},
                      TModeCase{{"/UnregServer"}, TStartMode::Unregister},
                      TModeCase{{"-Embedding"}, TStartMode::Automation},
                      TModeCase{{"/automation"}, TStartMode::Automation},
                      TModeCase{{"/UNREGSERVER", "/REGSERVER"}, TStartMode::Register},
                      TModeCase{{"/REGSERVER", "-Embedding"}, TStartMode::Automation},
                      TModeCase{{"SILENT", "/unregserver"}, TStartMode::Unregister}),
    [](const auto& info) { return CommandLineName(info.param.Arguments); });

// ---- registration ----------------------------------------------------------------

TEST_F(ComServerTest, StartWritesEveryRegistrationEntry) {
  // With no arguments the mode is Normal. Start writes the entries and answers true, meaning the
  // process goes on serving.
  ASSERT_TRUE(StartServer());
  // Each entry is a key, a value name and the expected text. An empty name means the key's default
  // value.
  const std::vector<std::tuple<std::string, std::string, std::string>> entries{
      {kClassKey, "", "operationLayer Object"},
      {kClassKey + "\\LocalServer32", "", ExecutablePath()},
      {kProgIdText, "", "operationLayer Object"},
      {kProgIdText + "\\Clsid", "", kClassId},
      {kClassKey + "\\ProgID", "", kProgIdText},
      {kClassKey + "\\Version", "", "1.0"},
      {kClassKey + "\\TypeLib", "", kLibId},
      {"AppID\\" + kClassId, "", "operationLayer Object"},
      {kClassKey, "AppID", kClassId},
      {kClassKey, "Sockets", "1"},
      {kClassKey, "Web", "1"},
      {"TypeLib\\" + kLibId + "\\1.0", "", "pBrelSrvr Library"},
      {"TypeLib\\" + kLibId + "\\1.0\\409\\win32", "", ExecutablePath()},
      {"TypeLib\\" + kLibId + "\\1.0\\HELPDIR", "", ProgramFolderPath()},
      {"Interface\\{089548EB-B14F-4D64-AA1B-11C05766AC69}", "", "IoperationLayer"},
      {"Interface\\{089548EB-B14F-4D64-AA1B-11C05766AC69}\\TypeLib", "", kLibId},
  };
  // The key and name are streamed into the failure message so that a mismatch shows which entry it
  // was.
  for (const auto& [key, name, value] : entries) EXPECT_EQ(ClassesValue(key, name), value) << key << " " << name;
  // Besides the category key, the class must have no InprocServer32 key and no ThreadingModel
  // value: it is registered only as a local server.
  EXPECT_TRUE(ClassesKeyExists(kClassKey + "\\Implemented Categories\\" + kCategory));
  EXPECT_FALSE(ClassesKeyExists(kClassKey + "\\InprocServer32"));
  EXPECT_EQ(ClassesValue(kClassKey, "ThreadingModel"), "<missing>");
  // What the interpreter reads: registered for sockets, listed as an application server.
  EXPECT_EQ(protocol::ReadClassRegistrationValue(CLSID_operationLayer, "Sockets"), "1");
  const std::vector<CLSID> servers = protocol::ClassesOfCategory(CATID_AppServers);
  EXPECT_NE(std::find(servers.begin(), servers.end(), CLSID_operationLayer), servers.end());
}

TEST_F(ComServerTest, EveryStartRewritesTheEntries) {
  ASSERT_TRUE(StartServer());
  // Ends the first server so that the second start is a new server, which must rewrite the entry
  // it finds.
  FServer.reset();
  {
    namespace reg = ss::registry;
    reg::HKEY key{};
    // Opens the key with KEY_ALL_ACCESS because the value is about to be overwritten with a stale
    // path.
    ASSERT_EQ(reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32", reg::KEY_ALL_ACCESS, &key),
              reg::ERROR_SUCCESS);
    reg::RegSetStringValue(key, "", "/old/place/sockhost");
    reg::RegCloseKey(key);
  }
  ASSERT_TRUE(StartServer());
  // The stale path is gone, so a Normal start overwrites existing entries instead of skipping keys
  // it finds already present.
  EXPECT_EQ(ClassesValue(kClassKey + "\\LocalServer32"), ExecutablePath());
}

TEST_F(ComServerTest, RegserverWritesTheEntriesAndEnds) {
  // A registration run answers false, telling the caller to end the process instead of serving.
  EXPECT_FALSE(StartServer({"/regserver"}));
  EXPECT_EQ(ClassesValue(kClassKey, "Sockets"), "1");
  // The cookie stays at static_cast<DWORD>(-1), 0xFFFFFFFF, because no class object was
  // registered.
  EXPECT_EQ(FServer->ClassObjectCookie(), static_cast<DWORD>(-1));
  HRESULT hr = S_OK;
  // With no class object published, CoCreateInstance fails and its code is checked on the next
  // line.
  EXPECT_FALSE(Create(CLSID_operationLayer, &hr));  // nothing published
  EXPECT_TRUE(FAILED(hr));
}

TEST_F(ComServerTest, UnregserverRemovesTheEntriesAndEnds) {
  // Registers first, so that the unregistration has entries to remove.
  ASSERT_TRUE(StartServer());
  FServer.reset();
  // The dash prefix and upper case are accepted for unregistration too.
  EXPECT_FALSE(StartServer({"-UNREGSERVER"}));
  for (const std::string& key :
       {kClassKey, kProgIdText, "AppID\\" + kClassId, "TypeLib\\" + kLibId,
        std::string("Interface\\{089548EB-B14F-4D64-AA1B-11C05766AC69}")})
    EXPECT_FALSE(ClassesKeyExists(key)) << key;
  // A socket server admitting registered classes only now refuses the class.
  EXPECT_EQ(protocol::ReadClassRegistrationValue(CLSID_operationLayer, "Sockets"), "");
  const std::vector<CLSID> servers = protocol::ClassesOfCategory(CATID_AppServers);
  EXPECT_EQ(std::find(servers.begin(), servers.end(), CLSID_operationLayer), servers.end());
}

TEST_F(ComServerTest, UnregserverOnAnUnregisteredMachineIsQuiet) {
  // Removing entries that were never written neither throws nor creates the class key.
  EXPECT_FALSE(StartServer({"/unregserver"}));
  EXPECT_FALSE(ClassesKeyExists(kClassKey));
}

class RefusedRegistryTest : public ComServerTest {
 protected:
  // The refusal is staged only after the base SetUp, so it applies to the root that SetUp created.
  void SetUp() override {
    ComServerTest::SetUp();
    // A hive that cannot be read is never written: every change is refused.
    const std::string hive = ss::registry::HiveFilePath(ss::registry::HKEY_CLASSES_ROOT);
    // The fresh root may not yet hold the hive's folder, so it is made before the file is written.
    std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
    // Garbage in the hive file makes every registry write fail.
    std::ofstream(hive) << "this is not a hive\n";
  }
};

TEST_F(RefusedRegistryTest, NormalStartGoesOnAndPublishes) {
  // A Normal start with a refused registry still answers true.
  ASSERT_TRUE(StartServer());
  // The class object is registered and objects are made as usual.
  EXPECT_NE(FServer->ClassObjectCookie(), static_cast<DWORD>(-1));
  auto object = Create(CLSID_operationLayer);
  ASSERT_TRUE(object);
  EXPECT_EQ(testing::RunSql(object.Get(), u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "true");
}

// A /REGSERVER run cannot go on without its entries, so the failure surfaces as an EError with a
// fixed message. If StartServer returns normally, the test fails.
TEST_F(RefusedRegistryTest, RegserverFails) {
  try {
    StartServer({"/REGSERVER"});
    FAIL() << "the start went on";
  } catch (const EError& error) {
    EXPECT_STREQ(error.what(), "Error creating system registry entry");
  }
}

// ---- type information ---------------------------------------------------------------

TEST_F(ComServerTest, TypeInformationThatDoesNotFitTheClassFailsTheStart) {
  struct TCase {
    std::function<void(TTypeLibrary&)> Break;
    const char* Message;
  };
  const std::vector<TCase> cases{
      {[](TTypeLibrary& lib) { lib.CoClasses.clear(); }, "Type information missing for class operationLayer"},
      {[](TTypeLibrary& lib) { lib.CoClasses[0].DefaultInterface = IID_NULL; },
       "Incorrect type information for class operationLayer"},
      {[](TTypeLibrary& lib) { lib.CoClasses[0].DefaultInterface = IID_IAppServer; },
       "Dispatch interface missing from class operationLayer"},
  };
  for (const TCase& c : cases) {
    // Each case breaks a fresh copy, so breaks never pile up from one case to the next.
    TTypeLibrary broken = pBrelSrvrTypeLibrary();
    c.Break(broken);
    TComServerOptions options = Options({});
    // The options hold a pointer to the local copy. The copy outlives the server, which is built
    // and destroyed within this loop step.
    options.TypeLibrary = &broken;
    try {
      // The constructor alone must reject a library that does not fit; Start is never reached.
      TComServer server(options);
      ADD_FAILURE() << "accepted: " << c.Message;
    } catch (const EError& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
}

TEST_F(ComServerTest, FactoryReadsNameAndDescriptionFromTheLibrary) {
  ASSERT_TRUE(StartServer());
  // The factory's class name and description come from the type library's coclass, and its ProgID
  // is the protocol constant.
  EXPECT_EQ(FServer->Factory().ClassName(), u"operationLayer");
  EXPECT_EQ(FServer->Factory().Description(), u"operationLayer Object");
  EXPECT_EQ(FServer->Factory().ProgId(), protocol::kAppServerProgIdW);
}

// ---- objects ------------------------------------------------------------------------

TEST_F(ComServerTest, ObjectsAreMadeByClassIdAndByProgIdEachOnItsOwnThread) {
  ASSERT_TRUE(StartServer());
  CLSID fromProgId{};
  // The ProgID resolves through the registry entries the start has just written.
  ASSERT_EQ(CLSIDFromProgID(protocol::kAppServerProgIdW, &fromProgId), S_OK);
  EXPECT_EQ(fromProgId, CLSID_operationLayer);

  auto first = Create(CLSID_operationLayer);
  auto second = Create(fromProgId);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(FServer->ObjectCount(), 2);
  // Two objects mean two live threads, one per object.
  EXPECT_EQ(FServer->LiveObjectThreads(), 2u);
  EXPECT_EQ(testing::RunSql(first.Get(), u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "true");
  EXPECT_EQ(testing::RunSql(second.Get(), u"queryExec", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "true");
  // ObjectAttachments leaves out the test's own attachment and the server's hold, so 2 means one
  // attachment per object.
  EXPECT_EQ(ObjectAttachments(), 2);  // one attachment per object

  first.Reset();  // the last reference ends the object and its thread
  // The end is polled while the test thread's queue is served, for at most 10 s. The thread count
  // and the object count are checked separately.
  EXPECT_TRUE(ServeWhile([&] { return FServer->LiveObjectThreads() == 1; }, 10s));
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 1; }, 10s));
  second.Reset();
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0 && FServer->LiveObjectThreads() == 0; }, 10s));
}

TEST_F(ComServerTest, ObjectsCreatedFromAnotherThreadDoNotWaitForTheMainThread) {
  ASSERT_TRUE(StartServer());
  std::string answer;
  com::TEvent made;
  // The client's work runs in an apartment of its own, as a connection thread's does.
  testing::TClientThread client([&] {
    auto object = Create(CLSID_operationLayer);
    if (object) answer = testing::RunSql(object.Get(), u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText();
    made.Set();
  });
  // The class object lives in this thread's apartment, yet this thread
  // serves nothing meanwhile: the creation runs on the client's thread.
  EXPECT_TRUE(made.Wait(10'000));
  client.Join();
  EXPECT_EQ(answer, "true");
  // The object was released when the client's work ended, so the count falls back to 0.
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0; }, 10s));
}

TEST_F(ComServerTest, TwoClientsObjectsRunSqlAtTheSameTime) {
  Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
  Exec("INSERT INTO T VALUES (1, 0)");
  ASSERT_TRUE(StartServer());
  // A row lock held here keeps the first client's statement waiting.
  auto holder = MakeConnection();
  TSQLQuery lock(*holder);
  lock.SetSQL("SELECT V FROM T WHERE ID = 1 WITH LOCK");
  lock.Open();

  TEvent calling;
  std::atomic<bool> firstDone{false};
  std::string firstAnswer;
  std::string secondAnswer;
  testing::TClientThread first([&] {
    auto object = Create(CLSID_operationLayer);
    // Set after the creation and before the update, so the main thread knows the object exists.
    calling.Set();
    // If the creation fails, firstDone stays false and the checks after the lock is released fail.
    if (!object) return;
    firstAnswer = testing::RunSql(object.Get(), u"queryExec", u"UPDATE T SET V = 2 WHERE ID = 1").AsBoolText();
    firstDone = true;
  });
  ASSERT_TRUE(WaitForEventServing(calling, 10000));
  // The update is running in the engine meanwhile, held by the lock.
  ASSERT_TRUE(ServeWhile(
      [&] {
        return Scalar("SELECT COUNT(*) FROM MON$STATEMENTS "
                      "WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING WITH 'UPDATE T'") == 1;
      },
      30s));

  // The second client works while the first object is blocked; this shows the objects do not run
  // one at a time.
  testing::TClientThread second([&] {
    auto object = Create(CLSID_operationLayer);
    if (!object) return;
    secondAnswer = testing::RunSql(object.Get(), u"openqry", u"SELECT COUNT(*) FROM T").AsBoolText();
  });
  second.Join();
  EXPECT_EQ(secondAnswer, "true");
  // Checked before the lock is released: the first statement must still be waiting at this point.
  EXPECT_FALSE(firstDone) << "the first object's statement did not wait";
  lock.Close();
  first.Join();
  EXPECT_TRUE(firstDone);
  // The first answer is "false" because releasing the lock ends the wait in an update conflict,
  // not a success.
  EXPECT_EQ(firstAnswer, "false");  // the holder's lock counted as a change (update conflict)
}

TEST_F(ComServerTest, FailedCreationShowsDaxErrorAndAnswersEUnexpected) {
  // A 0 ms watch interval is invalid, so making the object fails inside the factory.
  FSettings.WatchInterval = 0ms;
  ASSERT_TRUE(StartServer());
  HRESULT hr = S_OK;
  EXPECT_FALSE(Create(CLSID_operationLayer, &hr));
  // The failure reaches the client as E_UNEXPECTED, and the message goes only into the box.
  EXPECT_EQ(hr, E_UNEXPECTED);
  const auto boxes = FBoxes->BoxesSoFar();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "DAX Error");
  EXPECT_EQ(boxes[0].Text, "Invalid connection watch interval: 0 ms.");
  // The flags are masked so that the check requires both bits without forbidding any others.
  EXPECT_EQ(boxes[0].Flags & (sys::MB_ICONERROR | sys::MB_SETFOREGROUND), sys::MB_ICONERROR | sys::MB_SETFOREGROUND);
  EXPECT_EQ(FServer->ObjectCount(), 0);
  // The thread started for the failed creation still ends.
  EXPECT_TRUE(ServeWhile([&] { return FServer->LiveObjectThreads() == 0; }, 10s));
}

TEST(DaxErrorText, FullStopAppendedAfterLettersOnly) {
  // The cases pin the rule. Text ending in a letter or a digit gains a full stop, text ending in
  // '.' or '!' is left as it is, and empty text stays empty.
  EXPECT_EQ(DaxErrorText("Out of memory"), "Out of memory.");
  EXPECT_EQ(DaxErrorText("Done."), "Done.");
  EXPECT_EQ(DaxErrorText("Failed!"), "Failed!");  // '!' sorts before '.'
  EXPECT_EQ(DaxErrorText("code 7"), "code 7.");
  EXPECT_EQ(DaxErrorText(""), "");
}

TEST_F(ComServerTest, AggregationIsRefused) {
  ASSERT_TRUE(StartServer());
  // Any non-null outer unknown asks for aggregation. The factory's own identity serves as one
  // here.
  IUnknown* outer = FServer->Factory().Identity();
  void* raw = nullptr;
  // The refusal also leaves the out pointer null.
  EXPECT_EQ(FServer->Factory().CreateInstance(outer, IID_IUnknown, &raw), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(ComServerTest, TerminationCheckAsksOnlyWhileObjectsLive) {
  ASSERT_TRUE(StartServer());
  // With no objects alive, the check allows ending without showing a box.
  EXPECT_TRUE(FServer->TerminationCheck());
  EXPECT_TRUE(FBoxes->BoxesSoFar().empty());

  auto object = Create(CLSID_operationLayer);
  ASSERT_TRUE(object);
  // The scripted answers are used in order: the first check gets No and refuses, the second gets
  // Yes and allows.
  FBoxes->Answers = {sys::IDNO, sys::IDYES};
  EXPECT_FALSE(FServer->TerminationCheck());
  EXPECT_TRUE(FServer->TerminationCheck());
  const auto boxes = FBoxes->BoxesSoFar();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Caption, "COM Server Warning");
  EXPECT_EQ(boxes[0].Text,
            "There are still active COM objects in this application.  One or more clients may have references to "
            "these objects, so manually closing this application may cause those client application(s) to "
            "fail.\r\n\r\nAre you sure you want to close this application?");
  EXPECT_EQ(boxes[0].Flags, sys::MB_YESNO | sys::MB_ICONWARNING | sys::MB_DEFBUTTON2 | sys::MB_TASKMODAL);
  // The default button is No, so dismissing the box unattended keeps the application running.
  EXPECT_EQ(sys::DefaultButtonAnswer(boxes[0].Flags), sys::IDNO);
}

TEST_F(ComServerTest, AutomationModeQuitsTheMainLoopWithTheLastObject) {
  ASSERT_TRUE(StartServer({"-Embedding"}));
  EXPECT_EQ(FServer->StartMode(), TStartMode::Automation);
  auto object = Create(CLSID_operationLayer);
  ASSERT_TRUE(object);
  bool quit = false;
  // Drains the queue, dispatching everything else, and reports true once WM_QUIT is seen.
  auto sawQuit = [&] {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return quit = true;
      DispatchMessage(&msg);
    }
    return false;
  };
  // ServeWhile answers false on timeout. For 100 ms no quit may arrive while the object lives.
  EXPECT_FALSE(ServeWhile(sawQuit, 100ms));  // not while the object lives
  object.Reset();
  // Releasing the last object in automation mode posts WM_QUIT to the main loop.
  EXPECT_TRUE(ServeWhile(sawQuit, 10s));
}

TEST_F(ComServerTest, NormalModeKeepsRunningAfterTheLastObject) {
  ASSERT_TRUE(StartServer());
  auto object = Create(CLSID_operationLayer);
  ASSERT_TRUE(object);
  object.Reset();
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0; }, 10s));
  MSG msg;
  bool quit = false;
  while (PeekMessage(&msg, 0, 0, PM_REMOVE)) quit = quit || msg.message == WM_QUIT;
  EXPECT_FALSE(quit);
}

TEST_F(ComServerTest, WhileServingTheServerHoldsTheSiteDatabaseOpenAndLetsGoAtTheEnd) {
  ASSERT_FALSE(StartServer({"/REGSERVER"}));
  // A registration run never opens the site database.
  EXPECT_EQ(FServer->SiteDatabaseHold(), nullptr);  // a registration run serves nothing
  FServer.reset();
  ASSERT_TRUE(StartServer());
  ASSERT_NE(FServer->SiteDatabaseHold(), nullptr);
  // The hold is taken after Start returns, so the test waits for it. If it never comes, its last
  // error is printed.
  EXPECT_TRUE(ServeWhile([&] { return FServer->SiteDatabaseHold()->Holding(); }, 10s))
      << FServer->SiteDatabaseHold()->LastError();
  EXPECT_EQ(HoldAttachments(), 1);
  // Objects come and go beside it; the last one's end leaves it there.
  auto object = Create(CLSID_operationLayer);
  ASSERT_TRUE(object);
  // The object's own attachment comes in addition to the hold's.
  EXPECT_EQ(ObjectAttachments(), 1);
  object.Reset();
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0; }, 10s));
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 0; }, 10s));
  // The hold is still there after the last object has ended.
  EXPECT_EQ(HoldAttachments(), 1);
  // EndObjects releases the hold along with its attachment.
  FServer->EndObjects();
  EXPECT_EQ(FServer->SiteDatabaseHold(), nullptr);
  EXPECT_EQ(HoldAttachments(), 0);
}

TEST_F(ComServerTest, EndingTheServerEndsLiveObjectsAndRevokesTheClass) {
  ASSERT_TRUE(StartServer());
  auto object = Create(CLSID_operationLayer);
  ASSERT_TRUE(object);
  // Destroying the server while a client still holds a reference must end the object and close its
  // attachment anyway.
  FServer.reset();  // with a client still holding the object
  EXPECT_EQ(ObjectAttachments(), 0);
  EXPECT_EQ(HoldAttachments(), 0);  // the server's own hold went with it
  const testing::TCallResult call = testing::RunSql(object.Get(), u"openqry", u"SELECT 1 FROM RDB$DATABASE");
  // A call on the orphaned object now fails instead of reaching a database.
  EXPECT_TRUE(FAILED(call.Hr));
  object.Reset();
  HRESULT hr = S_OK;
  // The creation attempt runs between its own CoInitialize and CoUninitialize. With the class
  // revoked, it must fail.
  CoInitialize(nullptr);
  EXPECT_FALSE(Create(CLSID_operationLayer, &hr));
  CoUninitialize();
}

}  // namespace
}  // namespace ss::appserver

namespace ss::appserver {
namespace {

TEST(BurstReport, OneLinePerBurstWithTheCountOfTheRest) {
  auto notice = std::make_shared<ss::testing::TScriptedNotice>();
  // The clock starts at the epoch of steady_clock. The lambda captures it by reference, so the
  // test moves time forward by hand.
  auto now = std::chrono::steady_clock::time_point{};
  sys::TBurstReport report(notice, std::chrono::seconds(10), [&now] { return now; });
  // The first failure is reported at t = 0 s. The repeat at t = 0 s and "no thread" at t = 5 s
  // fall within the 10 s window and are only counted.
  report.Failed("no queue");
  report.Failed("no queue");
  now += std::chrono::seconds(5);
  report.Failed("no thread");
  EXPECT_EQ(notice->ErrorsSoFar(), std::vector<std::string>{"no queue"});
  now += std::chrono::seconds(10);
  // At t = 15 s the window has passed, so this failure is reported with its own text and a count
  // of 2 for the two held back.
  report.Failed("no queue");
  EXPECT_EQ(notice->ErrorsSoFar(),
            (std::vector<std::string>{"no queue", "no queue (2 more such failures since the last report)"}));
}

}  // namespace
}  // namespace ss::appserver
