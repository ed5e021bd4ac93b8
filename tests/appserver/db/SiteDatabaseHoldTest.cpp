// The process's own hold on the site database: it attaches by itself under
// its own name, keeps the database open (and its pages in the cache) while
// nobody else is attached, lets go while a restore runs and comes back
// after it, and comes back after its attachment was ended from outside or
// the database was missing.
#include "appserver/db/SiteDatabaseHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "appserver/db/DatabaseFixture.h"
#include "support/WaitUntil.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;

// Short, so that a hold that lost its attachment is back quickly.
constexpr std::chrono::milliseconds kInterval{30};

class SiteDatabaseHoldTest : public testing::TDatabaseFixture {
 protected:
  void TearDown() override {
    FHold.reset();
    SetRestoreInProgress(false);
  }

  void MakeHold() {
    FHold = std::make_unique<TSiteDatabaseHold>(
        [this] { return TConnectionParams::Site(DatabasePath(), "sysdba", "masterkey"); }, kInterval);
  }
  bool HeldWithin(std::chrono::milliseconds limit) {
    return ss::testing::WaitUntil([&] { return FHold->Holding(); }, limit);
  }
  // Attachments that carry the hold's name, as any client sees them.
  std::int64_t HoldAttachments() {
    return Scalar(std::string("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS = '") +
                  kSiteDatabaseHoldName + "'");
  }
  // Pages a fresh attachment reads from the file to run one statement: none
  // when the database is open already with those pages in its cache.
  std::int64_t PagesReadByAFreshAttachment() {
    return Scalar(
        "SELECT S.MON$PAGE_READS FROM MON$ATTACHMENTS A JOIN MON$IO_STATS S ON S.MON$STAT_ID = A.MON$STAT_ID "
        "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  }

  std::unique_ptr<TSiteDatabaseHold> FHold;
};

TEST_F(SiteDatabaseHoldTest, AttachesByItselfUnderItsOwnName) {
  MakeHold();
  ASSERT_TRUE(HeldWithin(30s)) << FHold->LastError();
  EXPECT_EQ(HoldAttachments(), 1);
  EXPECT_EQ(Scalar(std::string("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS = '") +
                   kSiteDatabaseHoldName + "'"),
            FHold->AttachmentId());
  EXPECT_EQ(FHold->LastError(), "");
  // No transaction of its own: it holds back no garbage collection.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " +
                   std::to_string(FHold->AttachmentId())),
            0);
  FHold.reset();
  EXPECT_EQ(HoldAttachments(), 0);
}

TEST_F(SiteDatabaseHoldTest, KeepsTheDatabaseOpenBetweenAttachments) {
  // Without the hold each statement of the fixture opens the database anew.
  PagesReadByAFreshAttachment();
  EXPECT_GT(PagesReadByAFreshAttachment(), 0);
  MakeHold();
  ASSERT_TRUE(HeldWithin(30s)) << FHold->LastError();
  PagesReadByAFreshAttachment();  // the pages the statement needs, read once
  EXPECT_EQ(PagesReadByAFreshAttachment(), 0);
}

TEST_F(SiteDatabaseHoldTest, LetsGoWhileARestoreRunsAndComesBackAfterIt) {
  MakeHold();
  ASSERT_TRUE(HeldWithin(30s)) << FHold->LastError();
  SetRestoreInProgress(true);
  EXPECT_FALSE(FHold->Holding());  // gone before the flag's rise returned
  EXPECT_EQ(HoldAttachments(), 0);
  // And it stays away for as long as the restore runs.
  EXPECT_FALSE(HeldWithin(10 * kInterval));
  SetRestoreInProgress(false);
  EXPECT_TRUE(HeldWithin(30s)) << FHold->LastError();
  EXPECT_EQ(HoldAttachments(), 1);
}

TEST_F(SiteDatabaseHoldTest, ComesBackAfterItsAttachmentWasEnded) {
  MakeHold();
  ASSERT_TRUE(HeldWithin(30s)) << FHold->LastError();
  const std::int64_t first = FHold->AttachmentId();
  Exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(first));
  EXPECT_TRUE(ss::testing::WaitUntil(
      [&] {
        const std::int64_t now = FHold->AttachmentId();
        return now != -1 && now != first;
      },
      30s));
  EXPECT_EQ(HoldAttachments(), 1);
}

TEST_F(SiteDatabaseHoldTest, AMissingDatabaseIsHeldOnceItAppears) {
  const std::string moved = ProgramFolderPath() + "/elsewhere.fdb";
  std::filesystem::rename(DatabasePath(), moved);
  MakeHold();
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return !FHold->LastError().empty(); }, 30s));
  EXPECT_FALSE(FHold->Holding());
  EXPECT_NE(FHold->LastError().find("rivoredaz.fdb"), std::string::npos) << FHold->LastError();
  std::filesystem::rename(moved, DatabasePath());
  EXPECT_TRUE(HeldWithin(30s)) << FHold->LastError();
  EXPECT_EQ(FHold->LastError(), "");
}

// A refused attach (wrong credentials, a server that is down) is not sent
// again every interval: the waits double, up to kMaxRetryFactor intervals.
TEST_F(SiteDatabaseHoldTest, RefusedAttachesAreTriedLessAndLessOften) {
  std::atomic<int> attempts{0};
  FHold = std::make_unique<TSiteDatabaseHold>(
      [&attempts]() -> TConnectionParams {
        ++attempts;
        throw EDatabaseError("refused");
      },
      kInterval);
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return attempts.load() >= 1; }, 30s));
  // At a fixed interval this would be 30 attempts; doubling waits allow 5
  // (at 0, 60, 180, 420 and 900 ms). A slow machine makes fewer.
  std::this_thread::sleep_for(30 * kInterval);
  EXPECT_LE(attempts.load(), 5);
  EXPECT_EQ(FHold->LastError(), "refused");
  EXPECT_FALSE(FHold->Holding());
}

}  // namespace
}  // namespace ss::appserver
