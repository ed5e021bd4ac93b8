// Implementing interfaces: TComObject<I1, I2, ...> gives a class an
// interlocked reference count and a QueryInterface that answers the listed
// interfaces (and IUnknown, and IDispatch when one of them derives from it).
//
// An interface's id is found through TInterfaceId<I>: by default the
// interface's own `static constexpr const IID& Iid` member; interfaces that
// have none (IUnknown, IDispatch, outside ones) get a specialisation.
//
// Lifetime: the count starts at 0; MakeComObject returns the first counted
// reference, and the object deletes itself when its last Release comes. The
// destructor is protected so that only Release destroys an object. The count
// may be changed from any thread; everything else is the object's own rule.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

namespace ss::com {

template <class T>
struct TInterfaceId {
  static constexpr const IID& Value = T::Iid;
};
template <>
struct TInterfaceId<IUnknown> {
  static constexpr const IID& Value = IID_IUnknown;
};
template <>
struct TInterfaceId<IDispatch> {
  static constexpr const IID& Value = IID_IDispatch;
};
template <>
struct TInterfaceId<ITypeInfo> {
  static constexpr const IID& Value = IID_ITypeInfo;
};

template <class T>
inline constexpr const IID& IidOf = TInterfaceId<T>::Value;

template <class TFirst, class... TRest>
class TComObject : public TFirst, public TRest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    void* found = nullptr;
    if (riid == IID_IUnknown) {
      found = Identity();
    } else {
      found = FindListed<TFirst, TRest...>(riid);
      if (found == nullptr && riid == IID_IDispatch) found = FindDispatch<TFirst, TRest...>();
      if (found == nullptr) found = QueryExtraInterface(riid);
    }
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *ppvObject = found;
    return S_OK;
  }
  ULONG AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // The object's IUnknown (its identity), without a reference.
  IUnknown* Identity() noexcept { return static_cast<IUnknown*>(static_cast<TFirst*>(this)); }

 protected:
  TComObject() = default;
  virtual ~TComObject() = default;
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  // Hook for interfaces not in the list; returns the interface pointer
  // without a reference, or null.
  virtual void* QueryExtraInterface(REFIID) { return nullptr; }

 private:
  template <class I, class... Is>
  void* FindListed(REFIID riid) noexcept {
    if (riid == IidOf<I>) return static_cast<I*>(this);
    if constexpr (sizeof...(Is) > 0) return FindListed<Is...>(riid);
    return nullptr;
  }
  template <class I, class... Is>
  void* FindDispatch() noexcept {
    if constexpr (std::is_base_of_v<IDispatch, I>) return static_cast<IDispatch*>(static_cast<I*>(this));
    if constexpr (sizeof...(Is) > 0) return FindDispatch<Is...>();
    return nullptr;
  }

  std::atomic<ULONG> FRefCount{0};
};

// Creates an object and returns its first counted reference.
template <class T, class... TArgs>
TComPtr<T> MakeComObject(TArgs&&... args) {
  return TComPtr<T>(new T(std::forward<TArgs>(args)...));
}

// QueryInterface through the interface's own id.
template <class U, class T>
TComPtr<U> QueryAs(const TComPtr<T>& from) noexcept {
  return from.template QueryAs<U>(IidOf<U>);
}
template <class U>
TComPtr<U> QueryAs(IUnknown* from) noexcept {
  TComPtr<U> result;
  if (from != nullptr) {
    void* raw = nullptr;
    if (SUCCEEDED(from->QueryInterface(IidOf<U>, &raw))) result = TComPtr<U>::Attach(static_cast<U*>(raw));
  }
  return result;
}

}  // namespace ss::com
