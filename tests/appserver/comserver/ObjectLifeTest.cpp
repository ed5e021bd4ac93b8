// Objects under the load of real clients: an object ends with its last
// release, a client that goes takes its objects with it at once.
#include <gtest/gtest.h>

#include <chrono>

#include "appserver/SocketServerFixture.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;

constexpr const char* kProgId = "pBrelSrvr.operationLayer";

class ObjectLifeTest : public testing::TSocketServerFixture {};

TEST_F(ObjectLifeTest, ObjectCountIsZeroSoonAfterTheClientDisconnects) {
  FSettings.WatchInterval = kConnectionWatchInterval;  // the real 2000 ms: no tick may stand in
  StartServing();
  for (int round = 0; round < 3; ++round) {
    RunClient([&](TConnection& connection) {
      TObject layer = connection.Create(kProgId);
      EXPECT_TRUE(layer.Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"}).ToBool());
    });
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0; }, 2000ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone);
    EXPECT_LT(took.count(), 100) << "round " << round;
  }
}

}  // namespace
}  // namespace ss::appserver
