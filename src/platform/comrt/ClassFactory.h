// IClassFactory: the class object through which instances of a class are
// made, as registered in the class-object table or exported by an in-process
// server library (DllGetClassObject). Slot order is the platform's; outside
// libraries implement it.
#pragma once

#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IClassFactory : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_IClassFactory;

  // Makes one object and answers its interface riid. pUnkOuter is for
  // aggregation; classes that do not support it answer CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // Counts locks that keep the server loaded (TRUE = 1 adds one).
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

}  // namespace ss::com
