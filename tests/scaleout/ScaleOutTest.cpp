// Two sockhost servers in front of one database server, behind HAProxy, all
// on loopback: clients insert through the balancer, one server is killed
// with SIGKILL half-way, the clients reconnect through the balancer and go
// on through the other server, and every insert a client saw acknowledged is
// in the database afterwards. Prints a report of the run.
//
// Needs Debian's firebird3.0-server and haproxy (scripts/setup.sh); skipped
// with the reason when either is missing. Label: scaleout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "client/Connection.h"
#include "protocol/AppServerName.h"
#include "support/Balancer.h"
#include "support/EngineServer.h"
#include "support/RemoteSiteHost.h"
#include "support/WaitUntil.h"

namespace ss::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;

constexpr const char* kProgId = protocol::kAppServerProgId;
constexpr int kClients = 4;
// Inserts acknowledged before the kill, and after it.
constexpr long kInsertsBefore = 200;
constexpr long kInsertsAfter = 200;
// The longest a phase may take before the test gives up on it.
constexpr auto kPhaseLimit = 60s;
// A client that lost its connection waits this long before it connects again.
constexpr auto kReconnectPause = 100ms;

// A well-behaved client: its own rows, one insert at a time; when its
// connection breaks it connects again through the balancer and goes on with
// its next row. An insert counts as acknowledged only when the server
// answered true.
class TClient {
 public:
  TClient(int number, std::uint16_t port) : FNumber(number), FPort(port) {}

  void Run(const std::atomic<bool>& stop) {
    std::int64_t sequence = 0;
    bool first = true;
    while (!stop.load()) {
      try {
        client::TConnectOptions options;
        options.ReplyTimeout = 15s;
        TConnection connection("127.0.0.1", FPort, options);
        TObject layer = connection.Create(kProgId);
        if (!first) ++FReconnections;
        first = false;
        while (!stop.load()) {
          const std::int64_t id = static_cast<std::int64_t>(FNumber) * 1'000'000 + (++sequence);
          const std::string sql = "INSERT INTO SCALEOUT (ID, CLIENT, V) VALUES (" + std::to_string(id) + ", " +
                                  std::to_string(FNumber) + ", 'row " + std::to_string(sequence) + "')";
          if (layer.Call("queryExec", {com::TVariant::FromUtf8(sql)}).ToBool()) {
            std::lock_guard lock(FLock);
            FAcknowledged.insert(id);
          } else {
            ++FRefused;
          }
        }
      } catch (const std::exception&) {
        ++FBreaks;
        std::this_thread::sleep_for(kReconnectPause);
      }
    }
  }

  std::set<std::int64_t> Acknowledged() {
    std::lock_guard lock(FLock);
    return FAcknowledged;
  }
  long AcknowledgedCount() {
    std::lock_guard lock(FLock);
    return static_cast<long>(FAcknowledged.size());
  }
  long Reconnections() const { return FReconnections.load(); }
  long Breaks() const { return FBreaks.load(); }
  long Refused() const { return FRefused.load(); }
  int Number() const { return FNumber; }

 private:
  const int FNumber;
  const std::uint16_t FPort;
  std::atomic<long> FReconnections{0};
  std::atomic<long> FBreaks{0};   // connections lost or not made
  std::atomic<long> FRefused{0};  // inserts answered false
  std::mutex FLock;
  std::set<std::int64_t> FAcknowledged;  // guarded by FLock
};

std::set<std::int64_t> StoredIds(TObject& layer, int client) {
  std::set<std::int64_t> ids;
  const std::string sql = "SELECT ID FROM SCALEOUT WHERE CLIENT = " + std::to_string(client);
  if (!layer.Call("openqry", {com::TVariant::FromUtf8(sql)}).ToBool()) throw std::runtime_error("cannot read back");
  std::vector<appserver::packet::TPacketValue> row;
  for (;;) {
    com::TVariant recsOut(0);
    com::TVariant params;
    com::TVariant ownerData;
    const com::TVariant packet = layer.Call("AS_GetRecords", {u"opvd", 1000, client::TRef(recsOut), 0, u"",
                                                              client::TRef(params, true), client::TRef(ownerData, true)});
    const appserver::packet::TPacketBytes bytes(packet, "Invalid data packet");
    appserver::packet::TDataPacketReader reader(bytes.Bytes(), appserver::packet::TPacketKind::Data);
    while (reader.NextRow(row)) ids.insert(row.at(0).Integer);
    if (reader.EndOfData()) break;
  }
  return ids;
}

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& why : {TEngineServer::Unavailable(), TBalancer::Unavailable()})
      if (!why.empty()) GTEST_SKIP() << "the scale-out test needs the machine's servers: " << why;
    std::string pattern = (fs::temp_directory_path() / "ss-scaleout-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!FFolder.empty()) fs::remove_all(FFolder, ignored);
  }

  long TotalAcknowledged() {
    long total = 0;
    for (auto& client : FClients) total += client->AcknowledgedCount();
    return total;
  }

  fs::path FFolder;
  std::vector<std::unique_ptr<TClient>> FClients;
};

TEST_F(ScaleOutTest, ClientsGoOnThroughTheOtherServerAndNoAcknowledgedInsertIsLost) {
  TEngineServer engine;
  const std::string database = engine.CreateDatabase(
      "site.fdb", {"CREATE TABLE SCALEOUT (ID BIGINT NOT NULL PRIMARY KEY, CLIENT INTEGER, V VARCHAR(40))"});
  engine.Start();
  TRemoteSiteHost first(SS_SOCKHOST_PATH, FFolder / "root1", engine, database);
  TRemoteSiteHost second(SS_SOCKHOST_PATH, FFolder / "root2", engine, database);
  first.Start();
  second.Start();
  TBalancer balancer({first.Port(), second.Port()});
  // Both servers up before the clients come, so round robin spreads them.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * TBalancer::kCheckIntervalMs));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) FClients.push_back(std::make_unique<TClient>(i + 1, balancer.Port()));
  for (auto& client : FClients) threads.emplace_back([&client, &stop] { client->Run(stop); });
  struct TJoin {
    std::atomic<bool>& Stop;
    std::vector<std::thread>& Threads;
    ~TJoin() {
      Stop = true;
      for (auto& thread : Threads)
        if (thread.joinable()) thread.join();
    }
  } join{stop, threads};

  const bool before = WaitUntil([&] { return TotalAcknowledged() >= kInsertsBefore; }, kPhaseLimit, 10ms);
  const long acknowledgedAtKill = TotalAcknowledged();
  first.Kill();
  std::vector<long> perClientAtKill;
  for (auto& client : FClients) perClientAtKill.push_back(client->AcknowledgedCount());
  const bool after = WaitUntil(
      [&] {
        if (TotalAcknowledged() < acknowledgedAtKill + kInsertsAfter) return false;
        for (std::size_t i = 0; i < FClients.size(); ++i)
          if (FClients[i]->AcknowledgedCount() <= perClientAtKill[i]) return false;
        return true;
      },
      kPhaseLimit, 10ms);
  stop = true;
  for (auto& thread : threads) thread.join();

  long acknowledged = 0;
  long missing = 0;
  long reconnections = 0;
  long breaks = 0;
  long refused = 0;
  {
    TConnection connection("127.0.0.1", balancer.Port());
    TObject layer = connection.Create(kProgId);
    for (auto& client : FClients) {
      const std::set<std::int64_t> stored = StoredIds(layer, client->Number());
      for (const std::int64_t id : client->Acknowledged()) {
        ++acknowledged;
        missing += stored.count(id) == 0 ? 1 : 0;
      }
      reconnections += client->Reconnections();
      breaks += client->Breaks();
      refused += client->Refused();
    }
  }
  second.Stop();
  engine.Stop();

  std::printf("\nscale-out report\n");
  std::printf("  database server: /usr/sbin/firebird on 127.0.0.1:%u; servers: sockhost on %u and %u; "
              "HAProxy on %u\n",
              engine.Port(), first.Port(), second.Port(), balancer.Port());
  std::printf("  %d clients; requests answered through the balancer: %ld inserts acknowledged, %ld answered false\n",
              kClients, acknowledged, refused);
  std::printf("  the kill: SIGKILL to the server on port %u (pid %d) after %ld acknowledged inserts\n", first.Port(),
              static_cast<int>(first.Pid()), acknowledgedAtKill);
  std::printf("  connections lost or refused: %ld; reconnections through the balancer: %ld\n", breaks, reconnections);
  std::printf("  inserts acknowledged after the kill: %ld\n", acknowledged - acknowledgedAtKill);
  std::printf("  acknowledged inserts checked in the database: %ld, missing: %ld\n", acknowledged, missing);

  EXPECT_TRUE(before) << "only " << acknowledgedAtKill << " inserts before the kill";
  EXPECT_TRUE(after) << "the clients did not go on after the kill; the balancer said:\n" << balancer.Output();
  EXPECT_GT(reconnections, 0) << "no client was on the killed server";
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace ss::testing
