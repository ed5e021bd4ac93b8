// Every test program of the application server ends the database engine
// after its last test, so no engine thread outlives the tests, and takes a
// UTF-8 character type for file names, as the programs do. It also tells the
// sanitizers about the engine: the address checker not to follow the
// engine's dynamically loaded thread-local storage (see below), the leak
// checker about what the client library and its character tables keep for
// the life of the process, the thread checker that the engine holds more
// locks at once than its deadlock detector can follow (that detector is off
// in these programs) and that the engine's own memory work is synchronised
// out of its sight.
#include <gtest/gtest.h>

#include "appserver/db/SiteDatabase.h"
#include "platform/sys/FileNameEncoding.h"

namespace {

class TEngineEnvironment final : public ::testing::Environment {
 public:
  // As the programs do: database paths outside ASCII are opened.
  void SetUp() override { ss::sys::UseUtf8FileNames(); }
  void TearDown() override { EXPECT_TRUE(ss::appserver::ShutdownDatabaseEngine()); }
};

[[maybe_unused]] ::testing::Environment* const kEngine = ::testing::AddGlobalTestEnvironment(new TEngineEnvironment);

}  // namespace

// The address checker of this compiler generation guesses where a block of
// thread-local storage of a library loaded at run time starts by reading a
// header that older C libraries wrote before it and this one does not; for a
// library the engine loads the guess, depending on where the block lands,
// names memory that is not there, and the leak checker crashes reading it
// ("Tracer caught signal 11").
// Without that guess the blocks are still found through each thread's own
// storage, so nothing is lost to the leak check. scripts/test.sh sets the
// same for the programs these tests start.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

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
