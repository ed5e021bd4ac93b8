// Scoped locks on a safe array: the array cannot be destroyed or resized
// while one is held, and the lock is given back on every path, failures
// included. Declare the guard after the variant that owns the array, so the
// array is unlocked before it is freed. One thread.
#pragma once

#include "platform/base/Errors.h"
#include "platform/com/OleAuto.h"

namespace ss::protocol {

// SafeArrayLock / SafeArrayUnlock.
class TArrayLock {
 public:
  explicit TArrayLock(com::SAFEARRAY* array) : FArray(array) { OleCheck(com::SafeArrayLock(array)); }
  ~TArrayLock() { com::SafeArrayUnlock(FArray); }
  TArrayLock(const TArrayLock&) = delete;
  TArrayLock& operator=(const TArrayLock&) = delete;

 private:
  com::SAFEARRAY* FArray;
};

// SafeArrayAccessData / SafeArrayUnaccessData: the element storage.
class TArrayData {
 public:
  explicit TArrayData(com::SAFEARRAY* array) : FArray(array) { OleCheck(com::SafeArrayAccessData(array, &FData)); }
  ~TArrayData() { com::SafeArrayUnaccessData(FArray); }
  TArrayData(const TArrayData&) = delete;
  TArrayData& operator=(const TArrayData&) = delete;

  void* Data() const noexcept { return FData; }

 private:
  com::SAFEARRAY* FArray;
  void* FData = nullptr;
};

}  // namespace ss::protocol
