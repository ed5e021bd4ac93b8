// The restore gate: a connection that follows RestoreInProgress does not
// attach while it is 1, one that does not follow it attaches as ever, and
// raising the flag waits for an attach under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "appserver/db/DatabaseFixture.h"
#include "appserver/db/RestoreFlag.h"
#include "support/WaitUntil.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;

class RestoreFlagTest : public testing::TDatabaseFixture {
 protected:
  void TearDown() override { SetRestoreInProgress(false); }
};

TEST_F(RestoreFlagTest, FollowingConnectionsDoNotAttachWhileTheFlagIsUp) {
  auto follower = MakeConnection();
  follower->SetFollowsRestoreFlag(true);
  auto other = MakeConnection();
  SetRestoreInProgress(true);
  EXPECT_EQ(RestoreInProgress.load(), 1);
  EXPECT_THROW(follower->Open(), ERestoreInProgress);
  TSQLQuery query(*follower);  // nor does a query open it on demand
  query.SetSQL("SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW(query.Open(), ERestoreInProgress);
  EXPECT_FALSE(follower->Connected());
  other->Open();  // the restore's own work is not held up
  EXPECT_TRUE(other->Connected());

  SetRestoreInProgress(false);
  query.Open();
  EXPECT_TRUE(follower->Connected());
}

TEST_F(RestoreFlagTest, RaisingTheFlagWaitsForAnAttachUnderWay) {
  std::atomic<bool> attaching{false};
  std::atomic<bool> release{false};
  std::thread attach([&] {
    AttachUnlessRestoring([&] {
      attaching = true;
      ss::testing::WaitUntil([&] { return release.load(); }, 30s);
    });
  });
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return attaching.load(); }, 30s));
  std::atomic<bool> raised{false};
  std::thread restore([&] {
    SetRestoreInProgress(true);
    raised = true;
  });
  // The flag waits for the attach (the wait is bounded so a fault fails
  // instead of hanging).
  EXPECT_FALSE(ss::testing::WaitUntil([&] { return raised.load(); }, 200ms));
  EXPECT_EQ(RestoreInProgress.load(), 0);
  release = true;
  attach.join();
  restore.join();
  EXPECT_EQ(RestoreInProgress.load(), 1);
  EXPECT_THROW(AttachUnlessRestoring([] {}), ERestoreInProgress);
}

}  // namespace
}  // namespace ss::appserver
