// IInterceptOptions: the settings a caller gives an interceptor it created
// itself, before the interceptor's first block. The server's transport never
// uses it (an interceptor there reads its class's settings in the registry);
// the client library does, for the options its caller passed (the key file of
// the secure interceptor). Interceptors that take no options do not answer
// it. Called on the thread that uses the interceptor.
#pragma once

#include "platform/com/Unknown.h"

namespace ss::intercept {

// {207885F7-2000-4FCB-8D7C-79C22ABCEDFA}
inline constexpr com::IID IID_IInterceptOptions{0x207885F7, 0x2000, 0x4FCB,
                                                {0x8D, 0x7C, 0x79, 0xC2, 0x2A, 0xBC, 0xED, 0xFA}};

// The path of a key file (the secure interceptor's pre-shared key).
inline constexpr const char* kKeyFileOption = "KeyFile";

class IInterceptOptions : public com::IUnknown {
 public:
  static constexpr const com::IID& Iid = IID_IInterceptOptions;

  // Sets one option; name and value are UTF-8. S_OK; E_INVALIDARG for a name
  // the interceptor does not take; E_UNEXPECTED once a block has passed.
  virtual com::HRESULT SetOption(const char* name, const char* value) = 0;

 protected:
  ~IInterceptOptions() = default;
};

}  // namespace ss::intercept
