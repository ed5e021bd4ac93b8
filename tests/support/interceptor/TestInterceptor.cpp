// A data interceptor in a shared library of its own, as an outside module
// would provide one: it compresses every outgoing payload with run-length
// coding and expands every incoming one, working on the blocks through
// IDataBlock only. Its class id is kTestInterceptorClassId; the library
// exports DllGetClassObject and DllCanUnloadNow with C linkage.
#include <atomic>
#include <cstdint>
#include <vector>

#include "RunLength.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ComObject.h"
#include "protocol/IDataBlock.h"
#include "protocol/IDataIntercept.h"

namespace ss::protocol::test {
namespace {

using namespace com;

// {6E1C2A10-51B3-4C8E-9D21-3A7F00103001}
constexpr CLSID kTestInterceptorClassId{0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x30, 0x01}};
// Largest payload an expansion may produce.
constexpr std::size_t kMaxExpanded = 64 * 1024 * 1024;

std::atomic<long> GObjects{0};

void ReplacePayload(IDataBlock* block, const std::vector<std::uint8_t>& payload) {
  block->Reset();  // keeps the action word
  block->WriteBytes(payload.data(), static_cast<LONG>(payload.size()));
}

const std::uint8_t* PayloadBytes(IDataBlock* block) {
  return static_cast<const std::uint8_t*>(block->FrameMemory()) + block->HeaderSize();
}

class TRunLengthInterceptor final : public IDataIntercept {
 public:
  TRunLengthInterceptor() { ++GObjects; }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataIntercept) {
      *object = static_cast<IDataIntercept*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG left = --FRefs;
    if (left == 0) delete this;
    return left;
  }

  void FilterIncoming(IDataBlock* block) override {
    auto expanded = RunLengthDecode(PayloadBytes(block), static_cast<std::size_t>(block->PayloadSize()), kMaxExpanded);
    if (expanded) ReplacePayload(block, *expanded);
  }
  void FilterOutgoing(IDataBlock* block) override {
    ReplacePayload(block, RunLengthEncode(PayloadBytes(block), static_cast<std::size_t>(block->PayloadSize())));
  }

 private:
  ~TRunLengthInterceptor() { --GObjects; }
  std::atomic<ULONG> FRefs{0};
};

class TInterceptorFactory final : public TComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* created = new TRunLengthInterceptor();
    created->AddRef();
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace
}  // namespace ss::protocol::test

extern "C" __attribute__((visibility("default"))) ss::com::HRESULT DllGetClassObject(ss::com::REFCLSID rclsid,
                                                                                     ss::com::REFIID riid,
                                                                                     void** ppv) {
  using namespace ss::protocol::test;
  if (!ppv) return ss::com::E_POINTER;
  *ppv = nullptr;
  if (rclsid != kTestInterceptorClassId) return ss::com::CLASS_E_CLASSNOTAVAILABLE;
  auto factory = ss::com::MakeComObject<TInterceptorFactory>();
  return factory->QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) ss::com::HRESULT DllCanUnloadNow() {
  return ss::protocol::test::GObjects.load() == 0 ? ss::com::S_OK : ss::com::S_FALSE;
}
