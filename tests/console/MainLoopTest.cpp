// The main loop hears a quit whenever it comes: before the loop runs, in its
// first pass, inside a box's nested loop, while it runs.
#include "console/MainLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace ss::console::test {
namespace {

// What Run returns when the loop missed its quit: a safety net so that a
// lost quit fails the case instead of hanging the suite.
constexpr int kMissedQuit = -99;

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSafetyNet.setSingleShot(true);
    QObject::connect(&FSafetyNet, &QTimer::timeout, [] { QCoreApplication::exit(kMissedQuit); });
    FSafetyNet.start(std::chrono::seconds(30));
  }
  // Calls what on the main thread from inside the next loop that runs.
  static void Later(std::function<void()> what) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(what), Qt::QueuedConnection);
  }
  // A nested loop as a modal box runs one; returns how it ended.
  static int NestedLoop(std::function<void()> inside) {
    QEventLoop nested;
    Later(std::move(inside));
    return nested.exec();
  }

  QTimer FSafetyNet;  // goes with the case
  TMainLoop FLoop;
};

TEST_F(MainLoopTest, AQuitBeforeRunEndsRun) {
  FLoop.Quit(3);
  EXPECT_TRUE(FLoop.QuitAsked());
  EXPECT_EQ(FLoop.Run({}), 3);
}

TEST_F(MainLoopTest, AQuitInTheFirstPassEndsRun) {
  EXPECT_EQ(FLoop.Run([this] { FLoop.Quit(4); }), 4);
}

TEST_F(MainLoopTest, AQuitInsideANestedLoopBeforeRunEndsBothAndLeavesQtUsable) {
  int nested = 0;
  EXPECT_EQ(FLoop.Run([&] { nested = NestedLoop([this] { FLoop.Quit(5); }); }), 5);
  EXPECT_EQ(nested, 5) << "the box's loop ended with the quit";
  // A box of the ordered end still runs its loop (Qt forgot the quit).
  EXPECT_EQ(NestedLoop([] { QCoreApplication::exit(7); }), 7);
}

TEST_F(MainLoopTest, AQuitWhileTheLoopRunsEndsItAndOnlyTheFirstCounts) {
  Later([this] {
    FLoop.Quit(6);
    FLoop.Quit(8);
  });
  EXPECT_EQ(FLoop.Run({}), 6);
  EXPECT_TRUE(FLoop.QuitAsked());
}

TEST_F(MainLoopTest, ALoopEndedFromOutsideCountsAsAQuit) {
  Later([] { QCoreApplication::exit(2); });
  EXPECT_FALSE(FLoop.QuitAsked());
  EXPECT_EQ(FLoop.Run({}), 2);
  EXPECT_TRUE(FLoop.QuitAsked()) << "a later stop has nothing left to do";
}

}  // namespace
}  // namespace ss::console::test
