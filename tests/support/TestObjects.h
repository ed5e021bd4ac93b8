// Test doubles for the value codec: a minimal IDispatch that stands for an
// object (the server's own or a proxy for one of the client's), and an
// IValueContext that keeps admitted objects in a table and makes such
// objects as proxies, counting those alive so tests can prove nothing leaks.
#pragma once

#include <atomic>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "protocol/ValueContext.h"

namespace ss::protocol::test {

class TTestDispatch final : public com::IDispatch {
 public:
  // live, when given, counts the objects alive.
  explicit TTestDispatch(com::LONG id, std::atomic<int>* live = nullptr) : FId(id), FLive(live) {
    if (FLive) ++*FLive;
  }
  com::LONG Id() const { return FId; }

  com::HRESULT QueryInterface(com::REFIID riid, void** ppv) override {
    if (riid == com::IID_IUnknown || riid == com::IID_IDispatch) {
      *ppv = static_cast<com::IDispatch*>(this);
      AddRef();
      return com::S_OK;
    }
    *ppv = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override { return ++FRefs; }
  com::ULONG Release() override {
    const com::ULONG refs = --FRefs;
    if (refs == 0) delete this;
    return refs;
  }
  com::HRESULT GetTypeInfoCount(com::UINT* count) override {
    *count = 0;
    return com::S_OK;
  }
  com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
  com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID, com::DISPID*) override {
    return com::E_NOTIMPL;
  }
  com::HRESULT Invoke(com::DISPID, com::REFIID, com::LCID, com::WORD, com::DISPPARAMS*, com::VARIANT*,
                      com::EXCEPINFO*, com::UINT*) override {
    return com::E_NOTIMPL;
  }

 private:
  ~TTestDispatch() {
    if (FLive) --*FLive;
  }
  std::atomic<com::ULONG> FRefs{0};
  com::LONG FId;
  std::atomic<int>* FLive;
};

// A VT_DISPATCH value holding a new test object.
inline com::TVariant NewObjectValue(com::LONG id, std::atomic<int>* live = nullptr) {
  return com::TVariant(static_cast<com::IDispatch*>(new TTestDispatch(id, live)));
}

// The test object a VT_DISPATCH value holds (null for anything else).
inline TTestDispatch* TestObjectOf(const com::VARIANT& value) {
  return value.vt == com::VT_DISPATCH ? static_cast<TTestDispatch*>(value.pdispVal) : nullptr;
}

class TTestContext final : public IValueContext {
 public:
  // Admission: the object table, ids from 0 up.
  com::LONG AdmitObject(const com::VARIANT& value) override {
    FTable.emplace_back(value);
    return static_cast<com::LONG>(FTable.size() - 1);
  }
  com::TComPtr<com::IDispatch> MakeProxy(com::LONG id) override {
    if (!FMakesProxies) return nullptr;
    return com::TComPtr<com::IDispatch>(new TTestDispatch(id, &FLiveProxies));
  }

  void StopMakingProxies() { FMakesProxies = false; }
  const std::vector<com::TVariant>& Table() const { return FTable; }
  int LiveProxies() const { return FLiveProxies; }

 private:
  std::atomic<int> FLiveProxies{0};  // before FTable: admitted proxies die with it
  std::vector<com::TVariant> FTable;
  bool FMakesProxies = true;
};

}  // namespace ss::protocol::test
