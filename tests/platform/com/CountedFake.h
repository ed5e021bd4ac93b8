// TFakeObject: a counted object for the value tests. It answers IUnknown and,
// when made with dispatch = true, IDispatch (whose methods all fail), and lets
// a test read its reference count. Stack-allocated by the tests: the last
// Release does not delete it, the test checks the count instead.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"

namespace ss::com::testing {

class TFakeObject final : public IDispatch {
 public:
  explicit TFakeObject(bool dispatch = true) : FDispatch(dispatch) {}

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (riid == IID_IUnknown || (FDispatch && riid == IID_IDispatch)) {
      *ppvObject = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override { return --FRefs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // References held by others (the test's own object starts at 0).
  ULONG Refs() const { return FRefs; }

 private:
  bool FDispatch;
  std::atomic<ULONG> FRefs{0};
};

}  // namespace ss::com::testing
