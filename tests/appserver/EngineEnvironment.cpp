// Every test program of the application server ends the database engine
// after its last test, waits (a bounded time) until the threads the engine
// ended have left the process, and in address-checked builds runs the leak
// check there and then instead of at exit: at exit the client library's own
// thread is being stopped by its static destructors while the leak checker
// walks the threads, and a thread caught half-ended crashes the checker.
// It takes a UTF-8 character type for file names, as the programs do, and
// tells the sanitizers about the engine: the leak checker about what
// the client library and its character tables keep for the life of the
// process, the thread checker that the engine holds more locks at once than
// its deadlock detector can follow (that detector is off in these programs)
// and that the engine's own memory work is synchronised out of its sight.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "appserver/db/SiteDatabase.h"
#include "platform/sys/FileNameEncoding.h"
#include "support/ThreadState.h"

#if defined(__SANITIZE_ADDRESS__)
#define SS_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SS_LEAK_CHECKED 1
#endif
#endif
#ifdef SS_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

class TEngineEnvironment final : public ::testing::Environment {
 public:
  // As the programs do: database paths outside ASCII are opened.
  void SetUp() override { ss::sys::UseUtf8FileNames(); }

  // What stays: the main thread and the one the client library keeps until
  // the process ends.
  void TearDown() override {
    EXPECT_TRUE(ss::appserver::ShutdownDatabaseEngine());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ss::testing::UnnamedThreadCount() > 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
#ifdef SS_LEAK_CHECKED
    __lsan_do_leak_check();
#endif
  }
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
