// TComPtr<T>: an owning interface pointer for our own C++ code.
//
// It holds one counted reference to an object of the runtime (any class with
// AddRef and Release) and gives it back when destroyed, reset or reassigned,
// so ordinary code never calls AddRef or Release by hand. Copies AddRef;
// moves take the reference over. Attach adopts a reference someone already
// counted for us (a QueryInterface result, a new object's first reference);
// Detach hands ours back to the caller.
//
// One TComPtr is used by one thread at a time; the object it points at
// follows its own threading rule.
#pragma once

#include <utility>

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

template <class T>
class TComPtr {
 public:
  TComPtr() noexcept = default;
  TComPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own (AddRef).
  explicit TComPtr(T* object) noexcept : FObject(object) {
    if (FObject) FObject->AddRef();
  }
  TComPtr(const TComPtr& other) noexcept : TComPtr(other.FObject) {}
  TComPtr(TComPtr&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  ~TComPtr() { Reset(); }

  TComPtr& operator=(const TComPtr& other) noexcept {
    TComPtr(other).Swap(*this);
    return *this;
  }
  TComPtr& operator=(TComPtr&& other) noexcept {
    TComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  TComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Adopts a reference that was already counted for the caller.
  static TComPtr Attach(T* object) noexcept {
    TComPtr result;
    result.FObject = object;
    return result;
  }
  // Gives up our reference without releasing it.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(FObject, nullptr); }

  void Reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) object->Release();
  }
  void Swap(TComPtr& other) noexcept { std::swap(FObject, other.FObject); }

  T* Get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  T& operator*() const noexcept { return *FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }

  // For out-parameters of the runtime's functions: releases what we hold
  // and returns the address of the now null pointer.
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &FObject;
  }

  // QueryInterface for interface U with the given identity; null when the
  // object does not support it.
  template <class U>
  TComPtr<U> QueryAs(REFIID iid) const noexcept {
    TComPtr<U> result;
    if (FObject) {
      void* raw = nullptr;
      if (SUCCEEDED(FObject->QueryInterface(iid, &raw))) result = TComPtr<U>::Attach(static_cast<U*>(raw));
    }
    return result;
  }

  friend bool operator==(const TComPtr& a, const TComPtr& b) noexcept { return a.FObject == b.FObject; }
  friend bool operator==(const TComPtr& a, std::nullptr_t) noexcept { return a.FObject == nullptr; }

 private:
  T* FObject = nullptr;
};

}  // namespace ss::com
