// Handing an interface pointer from one thread to another.
//
// CoMarshalInterThreadInterfaceInStream, on the object's thread, packs the
// pointer into a stream; CoGetInterfaceAndReleaseStream, on the receiving
// thread, unpacks it (the object itself when that is its own apartment, else
// a proxy whose calls run on the object's thread) and releases the stream.
// Objects are marshalled as IUnknown or IDispatch; proxies may be marshalled
// again for any interface they answer. A stream released without being
// unpacked gives its hold on the object back.
#pragma once

#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A marshalled interface in transit. Its contents are the runtime's own.
class IStream : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_IStream;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* pUnk, LPSTREAM* ppStm);
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv);

}  // namespace ss::com
