// sockhost serving a fresh site database through one port whose interceptor
// the test chooses, with both plugin libraries registered by regsvr under a
// private machine root and a key file for the secure one. Verbs: StartHost,
// Query (socketclient's query, in this process, optionally through a relay),
// SecureClient (a raw connection speaking the secure scheme by hand), EventLog.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Options.h"
#include "appserver/db/DatabaseFixture.h"
#include "intercept/common/InterceptLog.h"
#include "intercept/secure/SecureChannel.h"
#include "intercept/secure/SecureIntercept.h"
#include "intercept/zstd/ZstdIntercept.h"
#include "platform/registry/RegistryApi.h"
#include "support/HostProcess.h"
#include "support/WireClient.h"

namespace ss::intercept::test {

using ss::testing::TBytes;
using THostRun = ss::testing::THostProcess;

inline constexpr const char* kKeyText = "5f1e0c9a7b3d2e4f6a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f";
inline constexpr const char* kOtherKeyText = "0f1e0c9a7b3d2e4f6a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f";
inline constexpr const char* kRowsQuery = "SELECT ID, NAME FROM CUSTOMERS ORDER BY ID";
inline constexpr int kRows = 3000;

struct TQueryRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

class TInterceptHostFixture : public appserver::testing::TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kRows) +
         ") DO BEGIN INSERT INTO CUSTOMERS VALUES (:I, 'customer ' || :I || ' of the north-east region'); "
         "I = I + 1; END END");
    FRoot = FFolder / "root";
    std::filesystem::create_directories(FRoot + "/etc/socketserver");
    ::setenv("SOCKETSERVER_SYSROOT", FRoot.c_str(), 1);
    const std::string config = FRoot + "/etc/socketserver/database.conf";
    std::ofstream(config) << "user=sysdba\npassword=masterkey\ndatabase=" << DatabasePath() << "\n";
    ::chmod(config.c_str(), 0600);
    const std::string suppressions = FFolder / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfbclient.so\nleak:libEngine12.so\nleak:libicuuc.so\nleak:libicui18n.so\n";
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    const std::string threadSuppressions = FFolder / "tsan.supp";
    std::ofstream(threadSuppressions) << "race:libEngine12.so\nrace:libfbclient.so\n";
    ::setenv("TSAN_OPTIONS", ("detect_deadlocks=0 suppressions=" + threadSuppressions).c_str(), 1);

    for (const char* library : {SS_ZSTD_INTERCEPT_PATH, SS_SECURE_INTERCEPT_PATH}) {
      THostRun regsvr(SS_REGSVR_PATH, {"-s", library});
      ASSERT_EQ(regsvr.WaitExit(), 0) << regsvr.ErrorOutput();
    }
    FServerKey = WriteKey("server.key", kKeyText, 0600);
    FClientKey = WriteKey("client.key", kKeyText, 0600);
    SetClassSetting(CLSID_SecureIntercept, "KeyFile", FServerKey);
  }
  void TearDown() override {
    StopHost();
    ::unsetenv("LSAN_OPTIONS");
    ::unsetenv("TSAN_OPTIONS");
    ::unsetenv("SOCKETSERVER_SYSROOT");
    TDatabaseFixture::TearDown();
  }

  static std::string Zstd() { return com::GuidToString(CLSID_ZstdIntercept); }
  static std::string Secure() { return com::GuidToString(CLSID_SecureIntercept); }

  std::string WriteKey(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = FFolder / name;
    std::filesystem::remove(path);
    std::ofstream(path) << text << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  static void SetClassSetting(const com::CLSID& classId, const std::string& name, const std::string& value) {
    namespace reg = ss::registry;
    reg::HKEY key{};
    ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, "CLSID\\" + com::GuidToString(classId), reg::KEY_ALL_ACCESS,
                                  &key),
              reg::ERROR_SUCCESS);
    reg::RegSetStringValue(key, name, value);
    reg::RegCloseKey(key);
  }

  // A new host whose one port uses interceptGUID ("" for none).
  void StartHost(const std::string& interceptGUID) {
    StopHost();
    namespace reg = ss::registry;
    reg::HKEY key{};
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Socket Server\\Settings", reg::KEY_ALL_ACCESS,
                        &key);
    reg::RegSetStringValue(key, "Port", "0");
    reg::RegSetStringValue(key, "InterceptGUID", interceptGUID);
    reg::RegCloseKey(key);
    FHost = std::make_unique<THostRun>(SS_SOCKHOST_PATH);
    FPort = FHost->ListeningPort();
    ASSERT_NE(FPort, 0) << FHost->ErrorOutput();
  }

  // Ends the host; a sanitizer's report on its standard error fails the test.
  void StopHost() {
    if (!FHost) return;
    const std::string errors = FHost->ErrorOutput();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
    FHost.reset();
  }

  // socketclient's query of every row, to port (the host's when 0).
  TQueryRun Query(const std::string& interceptGUID, const std::string& keyFile = {}, std::uint16_t port = 0) {
    socketclient::TOptions options;
    options.Host = "127.0.0.1";
    options.Port = port != 0 ? port : FPort;
    options.Timeout = std::chrono::seconds(30);
    options.Format = socketclient::TFormat::Csv;
    options.Command = "query";
    options.Args = {kRowsQuery};
    options.InterceptGUID = interceptGUID;
    options.KeyFile = keyFile;
    std::ostringstream out;
    std::ostringstream err;
    TQueryRun run;
    run.Exit = socketclient::RunCommand(options, out, err, false);
    run.Out = out.str();
    run.Err = err.str();
    return run;
  }

  std::string EventLog() const {
    std::ifstream file(FRoot + "/var/log/socketserver/events.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string FRoot;
  std::string FServerKey;
  std::string FClientKey;
  std::unique_ptr<THostRun> FHost;
  std::uint16_t FPort = 0;
};

// A client that speaks the secure scheme by hand over a raw connection, so a
// test can alter, repeat, reorder or drop what it sends.
class TSecureWireClient {
 public:
  TSecureWireClient(std::uint16_t port, const std::string& keyFile)
      : FChannel(TSecureChannel::TRole::Client, LoadKeyFile(keyFile), FGuard), FWire(port) {}

  // The frame of a request with action word and payload, sealed in turn.
  TBytes Sealed(std::int32_t actionWord, TBytes payload) {
    TVectorPayload buffer(std::move(payload));
    FChannel.Seal(actionWord, buffer);
    return Frame(actionWord, buffer.Bytes());
  }
  static TBytes Frame(std::int32_t actionWord, const TBytes& payload) {
    TBytes frame(8);
    protocol::WriteLong(frame.data(), actionWord);
    protocol::WriteLong(frame.data() + 4, static_cast<com::LONG>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }
  void Send(const TBytes& frame) { FWire.Send(frame); }
  // The next reply's action word, its payload opened.
  std::int32_t Reply() {
    const TBytes frame = FWire.ReceiveFrame();
    TVectorPayload buffer(TBytes(frame.begin() + 8, frame.end()));
    const std::int32_t action = protocol::ReadLong(frame.data());
    FChannel.Open(action, buffer);
    return action;
  }
  bool Closed() { return FWire.Closed(); }

 private:
  TReplayGuard FGuard;
  TSecureChannel FChannel;
  ss::testing::TWireClient FWire;
};

}  // namespace ss::intercept::test
