/*
 * Hands interfaces between threads through a TMarshalStream that carries only a shared TExportRef.
 * Marshalling reuses the reference of a pointer that is already a proxy, or otherwise exports the
 * object for IUnknown or IDispatch. Unpacking takes the reference out of the stream once and
 * resolves it for the receiving thread.
 */
#include "platform/comrt/Marshal.h"

#include <mutex>

#include "platform/comrt/ComObject.h"
#include "platform/comrt/Proxy.h"

namespace ss::com {
namespace {

// {A3C55E0E-1F7B-4D2C-8E36-5B9D71C04A28}
constexpr IID IID_TMarshalStream{0xA3C55E0E, 0x1F7B, 0x4D2C, {0x8E, 0x36, 0x5B, 0x9D, 0x71, 0xC0, 0x4A, 0x28}};

// Made on one thread and unpacked on another, so its one field is locked.
class TMarshalStream final : public TComObject<IStream> {
 public:
  explicit TMarshalStream(std::shared_ptr<TExportRef> ref) : FRef(std::move(ref)) {}

  std::shared_ptr<TExportRef> Take() {
    std::lock_guard lock(FLock);
    // Moving leaves FRef empty, so a stream can be unpacked only once and later Take calls return
    // null.
    return std::move(FRef);
  }

 protected:
  // Answering this private IID is how CoGetInterfaceAndReleaseStream recognises its own streams.
  void* QueryExtraInterface(REFIID riid) override { return riid == IID_TMarshalStream ? this : nullptr; }

 private:
  std::mutex FLock;
  std::shared_ptr<TExportRef> FRef;
};

}  // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* pUnk, LPSTREAM* ppStm) {
  if (ppStm == nullptr) return E_POINTER;
  *ppStm = nullptr;
  if (pUnk == nullptr) return E_INVALIDARG;
  void* raw = nullptr;
  // The object must answer riid even though the stream keeps only the export reference. The
  // queried pointer is released at return.
  HRESULT hr = pUnk->QueryInterface(riid, &raw);
  if (FAILED(hr)) return hr;
  TComPtr<IUnknown> asked = TComPtr<IUnknown>::Attach(static_cast<IUnknown*>(raw));

  std::shared_ptr<TExportRef> ref = ProxyTarget(pUnk);
  if (!ref) {
    // Only IUnknown and IDispatch have proxies.
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    hr = ExportObject(pUnk, ref);
    if (FAILED(hr)) return hr;
  }
  *ppStm = MakeComObject<TMarshalStream>(std::move(ref)).Detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pStm == nullptr) return E_INVALIDARG;
  // The stream is adopted first, so the caller's reference is released on every return, including
  // for a stream that is rejected.
  TComPtr<IStream> stream = TComPtr<IStream>::Attach(pStm);
  void* raw = nullptr;
  if (FAILED(pStm->QueryInterface(IID_TMarshalStream, &raw))) return E_INVALIDARG;
  auto* marshalled = static_cast<TMarshalStream*>(raw);
  std::shared_ptr<TExportRef> ref = marshalled->Take();
  marshalled->Release();
  if (!ref) return E_UNEXPECTED;  // unpacked before
  return ResolveExport(ref, iid, ppv);
}

}  // namespace ss::com
