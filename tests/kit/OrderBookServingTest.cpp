// The order book sample, a class library written with the kit, served over
// the wire: registered by regsvr, created by ProgID on a port that admits
// registered objects only, called with every value type, arrays and
// by-reference arguments, failing with an exception record, calling back
// into the client two levels deep, two clients at once; then refused once
// its registration is gone. Through sockhost and through socketserver, from
// the client library and from socketclient.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "appserver/SockhostFixture.h"
#include "client/ClientObject.h"
#include "client/Connection.h"
#include "platform/net/WinSocket.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "support/HostProcess.h"
#include "support/UnusedPort.h"
#include "support/WaitUntil.h"

namespace ss::kit {
namespace {

using namespace com;
using client::MakeClientObject;
using client::TCallArgs;
using client::TConnection;
using client::TObject;
using client::TRef;
using ss::testing::THostProcess;

constexpr char kProgId[] = "Samples.OrderBook";
constexpr char kClassId[] = "{8C7C1E52-3F4A-4B8E-9C1D-5A2B6E0F7101}";

struct TCommandRun {
  int ExitCode = -1;
  std::string Output;  // standard output and error together
};

// A program's run to its end; its own time-outs bound it.
TCommandRun RunCommand(const std::string& line) {
  TCommandRun run;
  FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.Output += buffer.data();
  const int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class OrderBookTest : public appserver::testing::TSockhostFixture {
 protected:
  static int Regsvr(const std::string& switches = "") {
    return RunCommand(std::string(SS_REGSVR_PATH) + " -s " + switches + " " + SS_ORDERBOOK_PATH).ExitCode;
  }
  void StartHost() {
    FHost = std::make_unique<THostProcess>(SS_SOCKHOST_PATH);
    FPort = FHost->ListeningPort();
    ASSERT_NE(FPort, 0) << FHost->ErrorOutput();
  }
  void TearDown() override {
    if (FHost) {
      FHost->Signal(SIGTERM);
      EXPECT_EQ(FHost->WaitExit(), 0) << FHost->ErrorOutput();
    }
    FHost.reset();
    TSockhostFixture::TearDown();
  }
  TCommandRun SocketClient(const std::string& arguments) const {
    return RunCommand(std::string(SS_SOCKETCLIENT_PATH) + " --port " + std::to_string(FPort) + " " + arguments);
  }

  std::unique_ptr<THostProcess> FHost;
};

TEST_F(OrderBookTest, EveryValueTypeArraysAndByReferenceArgumentsTravel) {
  ASSERT_EQ(Regsvr(), 0);
  StartHost();
  TConnection connection("127.0.0.1", FPort);
  TObject book = connection.Create(kProgId);
  EXPECT_EQ(book.Call("Place", {"buy", 99.5, 300}).ToInt(), 1);
  EXPECT_EQ(book.Call("Place", {"sell", 101.25, 200}).ToInt(), 2);
  // Arrays both ways: the doubles of one side, given back as prices and as
  // quantities (converted element by element).
  TVariant prices = book.Call("Prices", {"buy"});
  EXPECT_EQ(book.Call("PlaceMany", {"buy", prices, book.Call("Prices", {"sell"})}).ToInt(), 1);
  EXPECT_EQ(book.Call("OrderCount").ToInt(), 3);
  EXPECT_EQ(prices.vt, VT_ARRAY | VT_R8);

  TVariant bid, ask;
  EXPECT_TRUE(book.Call("Spread", {TRef(bid), TRef(ask)}).ToBool());
  EXPECT_EQ(bid.vt, VT_CY);
  EXPECT_EQ(bid.cyVal.int64, 995'000);
  EXPECT_EQ(ask.cyVal.int64, 1'012'500);

  TVariant opened;
  opened.vt = VT_DATE;
  opened.date = 45'000.5;
  book.Set("Opened", opened);
  book.Set("Symbol", u"债券 ABC");
  book.Set("Decimals", 4);
  book.Set("Lot", 10);
  EXPECT_EQ(book.Get("Decimals").vt, VT_UI1);
  EXPECT_EQ(book.Get("Lot").vt, VT_I2);
  EXPECT_EQ(book.Get("LastPrice").vt, VT_R4);
  const TVariant summary = book.Call("Summary");
  ASSERT_EQ(summary.vt, VT_ARRAY | VT_VARIANT);
  std::vector<TVariant> items(5);
  for (LONG i = 0; i < 5; ++i) ASSERT_EQ(SafeArrayGetElement(summary.parray, &i, &items[static_cast<std::size_t>(i)]), S_OK);
  EXPECT_EQ(items[0].ToUtf8(), "债券 ABC");
  EXPECT_EQ(items[1].ToInt(), 3);
  EXPECT_DOUBLE_EQ(items[2].ToDouble(), 99.5);
  EXPECT_EQ(items[3].vt, VT_DATE);
  EXPECT_DOUBLE_EQ(items[3].date, 45'000.5);
  EXPECT_EQ(items[4].vt, VT_BOOL);
  // A value that does not fit its parameter never reaches the method.
  EXPECT_THROW(book.Call("Place", {"buy", "not a price", 1}), EOleSysError);
  EXPECT_EQ(book.Call("OrderCount").ToInt(), 3);
}

TEST_F(OrderBookTest, AnErrorRaisedInTheClassReachesTheClientAsItsExceptionRecord) {
  ASSERT_EQ(Regsvr(), 0);
  StartHost();
  TConnection connection("127.0.0.1", FPort);
  TObject book = connection.Create(kProgId);
  const client::TInvokeResult failed = book.Invoke(book.DispIdOf("Cancel"), DISPATCH_METHOD, {7});
  EXPECT_EQ(failed.Result, DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<std::uint32_t>(failed.Scode), 0x80040200u);
  EXPECT_EQ(failed.Description, "No order 7 in the book");
  try {
    book.Call("Place", {"hold", 1.0, 1});
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& error) {
    EXPECT_STREQ(error.what(), "Side must be \"buy\" or \"sell\", not \"hold\"");
    EXPECT_EQ(error.ErrorCode(), E_FAIL);
  }
  EXPECT_EQ(book.Call("OrderCount").ToInt(), 0) << "the object serves on";

  const TCommandRun run = SocketClient("call Samples.OrderBook Cancel 7");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, "socketclient: No order 7 in the book (0x80040200)\n");
}

// socketclient reads and writes properties, shows what a method left in its
// arguments, and names every failure's code.
TEST_F(OrderBookTest, SocketClientReachesPropertiesAndByReferenceResults) {
  ASSERT_EQ(Regsvr(), 0);
  StartHost();
  const std::vector<std::tuple<std::string, int, std::string>> runs{
      {"call Samples.OrderBook Symbol", 0, "XYZ\n"},
      {"call Samples.OrderBook decimals", 0, "2\n"},
      {"set Samples.OrderBook Lot 10", 0, ""},
      {"set Samples.OrderBook Symbol s:007", 0, ""},
      // Each argument the method changed, after the result; Spread leaves
      // currencies in both.
      {"call Samples.OrderBook Spread 1 2.5", 0, "false\n&1: 1\n&2: 2.5\n"},
      {"call Samples.OrderBook Place buy 12.5 10", 0, "1\n"},
      {"set Samples.OrderBook LastPrice 1", 1, "socketclient: Member not found. (0x80020003)\n"},
      {"set Samples.OrderBook Lot s:many", 1, "socketclient: Type mismatch. (0x80020005)\n"},
      {"call Samples.OrderBook Place buy 12.5", 1, "socketclient: Invalid number of parameters. (0x8002000E)\n"},
      {"call Samples.OrderBook Match null", 1, "socketclient: Type mismatch. (0x80020005)\n"},
      {"call Samples.OrderBook Withdraw 1", 1, "socketclient: Unknown name. (0x80020006)\n"},
  };
  for (const auto& [arguments, exitCode, output] : runs) {
    const TCommandRun run = SocketClient(arguments);
    EXPECT_EQ(run.ExitCode, exitCode) << arguments << "\n" << run.Output;
    EXPECT_EQ(run.Output, output) << arguments;
  }
}

// The client's listener hears of each trade; from inside that call it asks
// the book to publish its quote, which calls the listener again.
TEST_F(OrderBookTest, CallsBackIntoTheClientTwoLevelsDeep) {
  ASSERT_EQ(Regsvr(), 0);
  StartHost();
  TConnection connection("127.0.0.1", FPort);
  TObject book = connection.Create(kProgId);
  for (const auto& [side, price, quantity] :
       std::vector<std::tuple<const char*, double, int>>{{"buy", 101.0, 50}, {"buy", 99.0, 10}, {"sell", 100.0, 30},
                                                         {"sell", 100.5, 40}, {"sell", 102.0, 5}}) {
    book.Call("Place", {side, price, quantity});
  }
  std::vector<std::string> transcript;
  com::TComPtr<IDispatch> listener;
  listener = MakeClientObject({
      {"OnTrade",
       [&](TCallArgs& args) {
         transcript.push_back("OnTrade " + args[0].ToUtf8() + " x " + args[1].ToUtf8());
         book.Call("Publish", {listener});
         transcript.push_back("OnTrade returns");
         return TVariant();
       }},
      {"OnQuote",
       [&](TCallArgs& args) {
         transcript.push_back("  OnQuote " + std::to_string(args[0].cyVal.int64) + " / " +
                              std::to_string(args[1].cyVal.int64));
         return TVariant();
       }},
  });
  EXPECT_EQ(book.Call("Match", {listener}).ToInt(), 2);
  EXPECT_EQ(transcript, (std::vector<std::string>{"OnTrade 100 x 30", "  OnQuote 1010000 / 1005000",
                                                  "OnTrade returns", "OnTrade 100.5 x 20",
                                                  "  OnQuote 990000 / 1005000", "OnTrade returns"}));
  for (const std::string& line : transcript) std::printf("%s\n", line.c_str());

  // A listener that fails: the error comes back through the server's method.
  auto failing = MakeClientObject({{"OnQuote", [](TCallArgs&) -> TVariant { throw EError("listener is closed"); }}});
  try {
    book.Call("Publish", {failing});
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& error) {
    EXPECT_STREQ(error.what(), "listener is closed");
  }
  listener.Reset();
}

// Each client's object runs on its own connection's thread: both clients'
// long calls are in progress at once (each listener waits, bounded, for the
// other's first tick).
TEST_F(OrderBookTest, TwoClientsLongCallsInterleave) {
  ASSERT_EQ(Regsvr(), 0);
  StartHost();
  std::mutex lock;
  std::condition_variable changed;
  int ticking = 0;
  std::atomic<int> met{0};
  auto client = [&](double start, double& last) {
    TConnection connection("127.0.0.1", FPort);
    TObject book = connection.Create(kProgId);
    book.Call("Place", {"sell", start, 1});
    auto listener = MakeClientObject({{"OnTick", [&](TCallArgs& args) {
                                         if (args[0].ToInt() != 1) return TVariant();
                                         std::unique_lock guard(lock);
                                         ++ticking;
                                         changed.notify_all();
                                         if (changed.wait_for(guard, std::chrono::seconds(30), [&] { return ticking == 2; }))
                                           ++met;
                                         return TVariant();
                                       }}});
    last = book.Call("Watch", {5, 10, listener}).ToDouble();
  };
  double first = 0, second = 0;
  std::thread a([&] { client(50, first); });
  std::thread b([&] { client(70, second); });
  a.join();
  b.join();
  EXPECT_EQ(met, 2) << "each call was inside the server while the other's was";
  EXPECT_NEAR(first, 100.15, 1e-9) << "each object kept its own price";
  EXPECT_NEAR(second, 100.15, 1e-9);
}

TEST_F(OrderBookTest, APortForRegisteredObjectsAdmitsTheClassOnlyWhileItIsRegistered) {
  StartHost();
  {
    TConnection connection("127.0.0.1", FPort);
    EXPECT_THROW(connection.Create(kProgId), client::EServerError) << "not registered yet";
  }
  ASSERT_EQ(Regsvr(), 0);
  {
    TConnection connection("127.0.0.1", FPort);
    EXPECT_EQ(connection.Create(kProgId).Call("OrderCount").ToInt(), 0);
    EXPECT_EQ(connection.Create(kClassId).Call("OrderCount").ToInt(), 0);
  }
  const TCommandRun listed = SocketClient("call Samples.OrderBook Place buy 12.5 10");
  EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
  EXPECT_EQ(listed.Output, "1\n");
  {
    // Without the mark for socket access the class is refused by id.
    registry::TRegistry reg;
    reg.SetRootKey(registry::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey(std::string("\\CLSID\\") + kClassId, false));
    reg.DeleteValue("Sockets");
  }
  {
    TConnection connection("127.0.0.1", FPort);
    try {
      connection.Create(kProgId);
      ADD_FAILURE() << "created";
    } catch (const client::EServerError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Object not available: ") + kClassId);
    }
  }
  ASSERT_EQ(Regsvr(), 0);
  ASSERT_EQ(Regsvr("-u"), 0);
  const TCommandRun refused = SocketClient("call Samples.OrderBook OrderCount");
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  TConnection connection("127.0.0.1", FPort);
  EXPECT_THROW(connection.Create(kProgId), client::EServerError);
}

// A member table that does not fit its class fails at registration, with
// the reason, and leaves nothing registered.
TEST_F(OrderBookTest, RegistrationRefusesAClassWhoseMemberTableIsFaulty) {
  const TCommandRun run = RunCommand(std::string(SS_REGSVR_PATH) + " " + SS_MISDESCRIBED_PATH);
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_EQ(run.Output.rfind("Tests.Misdescribed: Add: 2 parameter names for 3 parameters\n", 0), 0u) << run.Output;
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_CLASSES_ROOT);
  EXPECT_FALSE(reg.KeyExists("\\Tests.Misdescribed"));
  EXPECT_FALSE(reg.KeyExists("\\CLSID\\{5B0E7A94-2C61-4F0B-9D3E-7A1C8E4F2B90}"));
}

#ifdef SS_SOCKETSERVER_PATH
// The program itself (its console without a display) serving the sample.
TEST_F(OrderBookTest, TheSocketServerProgramServesTheSample) {
  ASSERT_EQ(Regsvr(), 0);
  const std::uint16_t port = ss::testing::UnusedPort();
  PutSetting("Port", std::to_string(port).c_str());
  THostProcess server(SS_SOCKETSERVER_PATH);
  FPort = port;
  std::unique_ptr<TConnection> connection;
  ASSERT_TRUE(ss::testing::WaitUntil([&] {
    try {
      connection = std::make_unique<TConnection>("127.0.0.1", port);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }, std::chrono::seconds(30), std::chrono::milliseconds(50))) << server.ErrorOutput();
  {
    TObject book = connection->Create(kProgId);
    book.Call("Place", {"buy", 10.0, 5});
    book.Call("Place", {"sell", 9.0, 5});
    int trades = 0;
    auto listener = MakeClientObject({{"OnTrade", [&](TCallArgs&) {
                                         ++trades;
                                         return TVariant();
                                       }}});
    EXPECT_EQ(book.Call("Match", {listener}).ToInt(), 1);
    EXPECT_EQ(trades, 1);
    EXPECT_THROW(book.Call("Cancel", {1}), EOleException);
  }
  const TCommandRun run = SocketClient("call Samples.OrderBook Simulate 3 0");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "100.05\n");
  connection.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0) << server.ErrorOutput();
}
#endif

}  // namespace
}  // namespace ss::kit
