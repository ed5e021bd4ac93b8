// Every test program of the application server ends the database engine
// after its last test, so no engine thread outlives the tests, and tells the
// sanitizers about the engine: the leak checker about what the client
// library and its character tables keep for the life of the process, the
// thread checker that the engine holds more locks at once than its deadlock
// detector can follow (that detector is off in these programs) and that the
// engine's own memory work is synchronised out of its sight.
#include <gtest/gtest.h>

#include "appserver/db/SiteDatabase.h"

namespace {

class TEngineEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(ss::appserver::ShutdownDatabaseEngine()); }
};

[[maybe_unused]] ::testing::Environment* const kEngine = ::testing::AddGlobalTestEnvironment(new TEngineEnvironment);

}  // namespace

// The client library, the engine and ICU allocate tables once per process
// and never free them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:libfbintl.so\n";
}

extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }

// The engine synchronises its threads' work on its own pages and lock table
// with primitives the thread checker cannot see: races reported inside the
// engine are not ours (accesses of our own code outside it are still checked).
// The same holds for Qt's libraries in the programs that test windows over
// the database: Qt hands work to its own pooled threads out of the checker's
// sight.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libEngine12.so\n"
         "race:libfbclient.so\n"
         "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n";
}
