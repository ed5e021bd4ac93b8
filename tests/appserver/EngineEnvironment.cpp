// Every test program of the application server ends the database engine
// after its last test, so no engine thread outlives the tests, and tells the
// leak checker about what the client library and its character tables keep
// for the life of the process.
#include <gtest/gtest.h>

#include "appserver/SiteDatabase.h"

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
