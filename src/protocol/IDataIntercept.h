// IDataIntercept: an outside filter configured per port by class id, which
// sees every frame of a connection. It lives in another shared library, so
// its slot order is fixed. It may change a block's payload, size and action
// word through IDataBlock. Called on the connection thread only.
#pragma once

#include "platform/com/Unknown.h"
#include "protocol/IDataBlock.h"

namespace ss::protocol {

// {B249776B-E429-11D1-AAA4-00C04FA35CFA}
inline constexpr com::IID IID_IDataIntercept{0xB249776B, 0xE429, 0x11D1, {0xAA, 0xA4, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};

class IDataIntercept : public com::IUnknown {
 public:
  // Right after a block has been received whole.
  virtual void FilterIncoming(IDataBlock* block) = 0;
  // Right before a block's frame is written to the socket (its length is
  // stamped afterwards).
  virtual void FilterOutgoing(IDataBlock* block) = 0;

 protected:
  ~IDataIntercept() = default;
};

}  // namespace ss::protocol
