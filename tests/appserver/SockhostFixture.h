// sockhost as a child process over a fresh site database: a machine root of
// its own with one port (0: the system picks it, the host prints it), the
// database settings file naming the fixture's database with a table T of one
// row (1, 0) and a lock time-out of ten seconds, and the sanitizer options a
// sanitized host needs.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appserver/db/DatabaseFixture.h"
#include "platform/registry/RegistryApi.h"

namespace ss::appserver::testing {

class TSockhostFixture : public TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
    Exec("INSERT INTO T VALUES (1, 0)");
    std::filesystem::create_directories(FFolder / "root/etc/socketserver");
    ::setenv("SOCKETSERVER_SYSROOT", (FFolder / "root").c_str(), 1);
    // The host's own folder has no database: the settings file names ours.
    // A lock wait that would never end fails a test after the time-out
    // instead of hanging it.
    const std::string config = FFolder / "root/etc/socketserver/database.conf";
    std::ofstream(config) << "user=sysdba\npassword=masterkey\ndatabase=" << DatabasePath() << "\nlock_timeout=10\n";
    ::chmod(config.c_str(), 0600);
    // One port, 0: the host listens where the system lets it and prints it.
    PutSetting("Port", "0");
    // A host built with a sanitizer: the client library's process-long
    // tables are no leak of ours, and the engine holds more locks at once
    // than the thread checker's deadlock detector can follow.
    const std::string suppressions = FFolder / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfbclient.so\nleak:libEngine12.so\nleak:libicuuc.so\nleak:libicui18n.so\n";
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    const std::string threadSuppressions = FFolder / "tsan.supp";
    std::ofstream(threadSuppressions) << "race:libEngine12.so\nrace:libfbclient.so\n";
    ::setenv("TSAN_OPTIONS", ("detect_deadlocks=0 suppressions=" + threadSuppressions).c_str(), 1);
  }
  // Stores a value of the settings key for the host started next.
  static void PutSetting(const char* name, const char* value) {
    namespace reg = ss::registry;
    reg::HKEY key{};
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Socket Server\\Settings", reg::KEY_ALL_ACCESS,
                        &key);
    reg::RegSetStringValue(key, name, value);
    reg::RegCloseKey(key);
  }

  void TearDown() override {
    ::unsetenv("LSAN_OPTIONS");
    ::unsetenv("TSAN_OPTIONS");
    ::unsetenv("SOCKETSERVER_SYSROOT");
    TDatabaseFixture::TearDown();
  }

  std::uint16_t FPort = 0;
};

}  // namespace ss::appserver::testing
