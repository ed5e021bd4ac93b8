// The COM server part started on the test's thread (standing in for the main
// thread) over a fresh machine root and site database: objects are made
// through CoCreateInstance, on threads of their own, as a connection thread
// would make them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "appserver/comserver/ComServer.h"
#include "appserver/object/OperationLayerFixture.h"
#include "platform/comrt/Activation.h"
#include "platform/comrt/Apartment.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/Synchronize.h"
#include "platform/registry/RegistryApi.h"

namespace ss::appserver::testing {

class TComServerFixture : public TOperationLayerFixture {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();
    std::filesystem::create_directories(FFolder / "root");
    ::setenv("SOCKETSERVER_SYSROOT", (FFolder / "root").c_str(), 1);
  }
  void TearDown() override {
    FServer.reset();
    ::unsetenv("SOCKETSERVER_SYSROOT");
    TOperationLayerFixture::TearDown();
  }

  std::string ExecutablePath() const { return ProgramFolderPath() + "/sockhost"; }

  TComServerOptions Options(std::vector<std::string> arguments) {
    TComServerOptions options;
    options.Arguments = std::move(arguments);
    options.ExecutablePath = ExecutablePath();
    options.ObjectSettings = FSettings;
    options.MessageBoxes = FBoxes;
    options.Limits = FLimits;
    options.EndGrace = FEndGrace;
    return options;
  }
  // Makes and starts the server; Start's answer.
  bool StartServer(std::vector<std::string> arguments = {}) {
    FServer = std::make_unique<TComServer>(Options(std::move(arguments)));
    return FServer->Start();
  }

  // CoCreateInstance on the calling thread, as IDispatch; null on failure
  // (the code in *hr).
  static com::TComPtr<com::IDispatch> Create(const com::CLSID& classId, com::HRESULT* hr = nullptr) {
    com::IUnknown* raw = nullptr;
    const com::HRESULT result =
        com::CoCreateInstance(classId, nullptr, com::CLSCTX_SERVER, com::IID_IUnknown, reinterpret_cast<void**>(&raw));
    if (hr != nullptr) *hr = result;
    if (com::FAILED(result)) return {};
    auto object = com::TComPtr<com::IUnknown>::Attach(raw);
    return com::QueryAs<com::IDispatch>(object.Get());
  }

  // Attachments to the site database other than the asking one and the
  // server's own hold on it: the objects' connections.
  std::int64_t ObjectAttachments() {
    return Scalar(std::string("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                              "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$REMOTE_PROCESS IS DISTINCT FROM '") +
                  kSiteDatabaseHoldName + "'");
  }
  // Attachments of the server's own hold on the site database.
  std::int64_t HoldAttachments() {
    return Scalar(std::string("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS = '") +
                  kSiteDatabaseHoldName + "'");
  }

  // Serves the calling thread's queue until pred holds or timeout passes.
  static bool ServeWhile(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    com::TEvent never;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      com::WaitForEventServing(never, 10);
    }
    return true;
  }

  // The default value (name "") or a named string value under HKEY_CLASSES_ROOT;
  // "<missing>" when the key or the value is not there.
  static std::string ClassesValue(const std::string& key, const std::string& name = "") {
    namespace reg = ss::registry;
    reg::HKEY handle{};
    if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_READ, &handle) != reg::ERROR_SUCCESS)
      return "<missing>";
    std::string data;
    reg::DWORD type = 0;
    const reg::LONG status = reg::RegQueryValueBytes(handle, name, &type, &data);
    reg::RegCloseKey(handle);
    if (status != reg::ERROR_SUCCESS) return "<missing>";
    if (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
  }
  static bool ClassesKeyExists(const std::string& key) {
    namespace reg = ss::registry;
    reg::HKEY handle{};
    if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_READ, &handle) != reg::ERROR_SUCCESS) return false;
    reg::RegCloseKey(handle);
    return true;
  }

  std::shared_ptr<TScriptedNotice> FBoxes = std::make_shared<TScriptedNotice>();
  // The live-object limits (the defaults, not the settings key's: tests
  // share no machine state) and the grace time of ending.
  std::optional<TObjectLimits> FLimits = TObjectLimits{};
  std::chrono::milliseconds FEndGrace = kDefaultEndGrace;
  std::unique_ptr<TComServer> FServer;
};

// A client thread with its own apartment (as a connection thread has) that
// runs work and ends; the creator waits for it while serving its queue, so
// that requests carried to it (object creation) are answered.
class TClientThread {
 public:
  explicit TClientThread(std::function<void()> work)
      : FThread([this, work = std::move(work)] {
          com::CoInitialize(nullptr);
          work();
          com::CoUninitialize();
          FEnded.Set();
        }) {}
  ~TClientThread() { Join(); }
  TClientThread(const TClientThread&) = delete;
  TClientThread& operator=(const TClientThread&) = delete;

  bool Ended() const { return FEnded.IsSet(); }
  void Join() { com::JoinServing(FThread, FEnded); }

 private:
  com::TEvent FEnded;
  std::thread FThread;
};

}  // namespace ss::appserver::testing
