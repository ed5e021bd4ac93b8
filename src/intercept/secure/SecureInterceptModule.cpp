// ss_secure_intercept: the data interceptor that seals every payload with a
// pre-shared key (see SecureChannel.h for the scheme). An in-process server
// library: one class, CLSID_SecureIntercept, registered by regsvr through
// DllRegisterServer.
//
// Each connection gets its own object, used by the connection's thread only.
// Nothing can fail while the object is made (a failed creation would leave
// the connection unprotected): the key file and the settings are read at the
// first block, and without a usable key that block, and so the connection,
// fails. On the server (the side whose first block comes in) every refusal
// goes to the event log, since the connection loop closes the connection
// without a word.
#include <cstring>
#include <memory>
#include <optional>

#include "intercept/IInterceptOptions.h"
#include "intercept/common/ClassSettings.h"
#include "intercept/common/InterceptLog.h"
#include "intercept/common/PluginModule.h"
#include "intercept/secure/SecureChannel.h"
#include "intercept/secure/SecureIntercept.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/sys/ProcessStart.h"

namespace ss::intercept {
namespace {

class TSecureIntercept final : public com::TComObject<protocol::IDataIntercept, IInterceptOptions>,
                               private TModuleObject {
 public:
  com::HRESULT SetOption(const char* name, const char* value) override {
    if (name == nullptr || value == nullptr) return com::E_POINTER;
    if (FChannel || FFailure) return com::E_UNEXPECTED;
    if (::strcasecmp(name, kKeyFileOption) != 0) return com::E_INVALIDARG;
    FKeyFile = value;
    return com::S_OK;
  }

  void FilterIncoming(protocol::IDataBlock* block) override {
    if (!FServerSide.has_value()) FServerSide = true;
    Guarded([&] {
      TBlockPayload payload(*block);
      Channel().Open(block->GetActionWord(), payload);
    });
  }
  void FilterOutgoing(protocol::IDataBlock* block) override {
    if (!FServerSide.has_value()) FServerSide = false;
    Guarded([&] {
      TBlockPayload payload(*block);
      Channel().Seal(block->GetActionWord(), payload);
    });
  }

 private:
  // Runs step; a failure is kept (every later block fails with it) and, on
  // the server, logged.
  template <class TStep>
  void Guarded(TStep step) {
    if (FFailure) throw EError(*FFailure);
    try {
      step();
    } catch (const std::exception& error) {
      FFailure = error.what();
      if (*FServerSide) ReportInterceptError(kSecureInterceptSource, "Connection closed: " + *FFailure);
      throw EError(*FFailure);
    }
  }

  TSecureChannel& Channel() {
    if (!FChannel) {
      const TSecureSettings settings = ReadSecureSettings();
      const std::string keyFile = FKeyFile ? *FKeyFile : settings.KeyFile;
      if (keyFile.empty()) {
        throw EError(*FServerSide ? "Secure connection refused: no key file is configured (the value \"KeyFile\" under " +
                                        ClassKeyText(CLSID_SecureIntercept) + ")"
                                  : std::string("Secure connection refused: no key file was given"));
      }
      // The first block's direction tells the side: a server receives first.
      const bool server = *FServerSide;
      FChannel = std::make_unique<TSecureChannel>(
          server ? TSecureChannel::TRole::Server : TSecureChannel::TRole::Client, LoadKeyFile(keyFile),
          TReplayGuard::Process(), TSecureChannel::SystemClockMs, settings.ClockWindowMs,
          server ? sys::ProcessStartMs() : TSecureChannel::kNoStart);
    }
    return *FChannel;
  }

  std::optional<std::string> FKeyFile;   // from the caller's options
  std::unique_ptr<TSecureChannel> FChannel;
  std::optional<std::string> FFailure;   // why the connection failed
  std::optional<bool> FServerSide;       // decided by the first block's direction
};

const TClassRegistration& Registration() {
  static const TClassRegistration registration{
      CLSID_SecureIntercept, kSecureInterceptProgId, "Authenticated encryption data interceptor (pre-shared key)",
      {{"KeyFile", sys::MachinePath(kDefaultKeyFile)}}};
  return registration;
}

}  // namespace
}  // namespace ss::intercept

#define SS_EXPORT extern "C" __attribute__((visibility("default")))

SS_EXPORT ss::com::HRESULT DllGetClassObject(ss::com::REFCLSID rclsid, ss::com::REFIID riid, void** ppv) {
  using namespace ss::intercept;
  return GetInterceptorClassObject<TSecureIntercept>(rclsid, CLSID_SecureIntercept, riid, ppv);
}

// The library stays while the replay guard remembers openings: unloading it
// would forget them.
SS_EXPORT ss::com::HRESULT DllCanUnloadNow() {
  using namespace ss::intercept;
  return ModuleObjects().load() == 0 && TReplayGuard::Process().Size() == 0 ? ss::com::S_OK : ss::com::S_FALSE;
}

SS_EXPORT ss::com::HRESULT DllRegisterServer() {
  using namespace ss::intercept;
  return RegisterClass(Registration(), ModulePath());
}

SS_EXPORT ss::com::HRESULT DllUnregisterServer() {
  return ss::intercept::UnregisterClass(ss::intercept::Registration());
}
