// ss_zstd_intercept: the data interceptor that compresses payloads with zstd
// (see ZstdCodec.h for the wire form). An in-process server library: one
// class, CLSID_ZstdIntercept, registered by regsvr through DllRegisterServer.
//
// Each connection gets its own object, used by the connection's thread only.
// The settings are read from the class key at the first block, so a
// malformed one ends that connection with a message instead of leaving it
// without compression. On the server (the side whose first block comes in) a
// refused block also goes to the event log, since the connection loop
// closes the connection without a word.
#include <memory>
#include <optional>

#include "intercept/common/ClassSettings.h"
#include "intercept/common/InterceptLog.h"
#include "intercept/common/PluginModule.h"
#include "intercept/zstd/ZstdIntercept.h"

namespace ss::intercept {
namespace {

class TZstdIntercept final : public com::TComObject<protocol::IDataIntercept>, private TModuleObject {
 public:
  void FilterIncoming(protocol::IDataBlock* block) override {
    if (!FServerSide.has_value()) FServerSide = true;
    try {
      TBlockPayload payload(*block);
      Codec().Expand(payload);
    } catch (const std::exception& error) {
      if (*FServerSide) ReportInterceptError(kZstdInterceptSource, std::string("Connection closed: ") + error.what());
      throw;
    }
  }
  void FilterOutgoing(protocol::IDataBlock* block) override {
    if (!FServerSide.has_value()) FServerSide = false;
    TBlockPayload payload(*block);
    Codec().Compress(payload);
  }

 private:
  TZstdCodec& Codec() {
    if (!FCodec) {
      const TZstdSettings settings = ReadZstdSettings();
      TDecompressionBudget::Process().SetLimit(settings.MaxInFlight);
      FCodec = std::make_unique<TZstdCodec>(settings);
    }
    return *FCodec;
  }

  std::unique_ptr<TZstdCodec> FCodec;
  std::optional<bool> FServerSide;  // decided by the first block's direction
};

const TClassRegistration& Registration() {
  static const TClassRegistration registration{CLSID_ZstdIntercept, kZstdInterceptProgId,
                                               "zstd compression data interceptor", {}};
  return registration;
}

}  // namespace
}  // namespace ss::intercept

#define SS_EXPORT extern "C" __attribute__((visibility("default")))

SS_EXPORT ss::com::HRESULT DllGetClassObject(ss::com::REFCLSID rclsid, ss::com::REFIID riid, void** ppv) {
  using namespace ss::intercept;
  return GetInterceptorClassObject<TZstdIntercept>(rclsid, CLSID_ZstdIntercept, riid, ppv);
}

SS_EXPORT ss::com::HRESULT DllCanUnloadNow() {
  return ss::intercept::ModuleObjects().load() == 0 ? ss::com::S_OK : ss::com::S_FALSE;
}

SS_EXPORT ss::com::HRESULT DllRegisterServer() {
  using namespace ss::intercept;
  return RegisterClass(Registration(), ModulePath());
}

SS_EXPORT ss::com::HRESULT DllUnregisterServer() { return ss::intercept::UnregisterClass(ss::intercept::Registration()); }
