// ITransport: moves whole frames over one connection, implemented by the
// socket transport. Used inside the process only, by the connection thread
// that owns it.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "protocol/IDataBlock.h"

namespace ss::protocol {

// {CA6564C1-4683-11D1-88D4-00A0248E5091}
inline constexpr com::IID IID_ITransport{0xCA6564C1, 0x4683, 0x11D1, {0x88, 0xD4, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};

class ITransport : public com::IUnknown {
 public:
  // A descriptor that polls readable (POLLIN / POLLHUP) when data or a close
  // arrives; owned by the transport.
  virtual int ReadyEvent() = 0;
  virtual bool IsConnected() = 0;
  virtual void SetConnectedState(bool connected) = 0;
  // The next whole frame as a block, or null when none could be read.
  virtual com::TComPtr<IDataBlock> ReceiveBlock(bool waitForInput, com::LONG context) = 0;
  // Writes the block's frame; always returns 0.
  virtual com::LONG SendBlock(IDataBlock* block) = 0;
  // After the five above: whether a whole frame has already been read (the
  // peer sent several at once), so that ReceiveBlock returns it without
  // waiting and the descriptor need not be polled first.
  virtual bool BlockBuffered() = 0;

 protected:
  ~ITransport() = default;
};

}  // namespace ss::protocol
