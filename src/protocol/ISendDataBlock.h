// ISendDataBlock: the way from the interpreter back to its client, implemented
// by the connection thread. Used inside the process only, on the connection
// thread that owns both sides.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "protocol/IDataBlock.h"

namespace ss::protocol {

// {87AD1043-470E-11D1-88D5-00A0248E5091}
inline constexpr com::IID IID_ISendDataBlock{0x87AD1043, 0x470E, 0x11D1, {0x88, 0xD5, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};

class ISendDataBlock : public com::IUnknown {
 public:
  // Sends block. When awaitReply is true, waits for the reply (handling any
  // call blocks that arrive first) and returns it; null when the connection
  // ended first. When false, returns null.
  virtual com::TComPtr<IDataBlock> DeliverBlock(IDataBlock* block, bool awaitReply) = 0;

 protected:
  ~ISendDataBlock() = default;
};

}  // namespace ss::protocol
