// Whole call blocks into the interpreter, against a test object under id 0:
// the first four bytes are the action word, the rest the payload. Every block
// must get exactly one reply (the action's own or an error reply) whose
// values decode cleanly, except a release (no reply) and an error block from
// the peer (raised to the caller, no reply). Anything else, a sanitizer
// report or a leak ends the run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "platform/com/Apartment.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/WireFormat.h"
#include "support/TestServerObject.h"

namespace {

using namespace ss;
using namespace ss::protocol;

// The connection's way back: keeps the replies instead of sending them.
class TCapturingSendSide final : public ISendDataBlock {
 public:
  com::HRESULT QueryInterface(com::REFIID riid, void** ppv) override {
    if (riid == com::IID_IUnknown || riid == IID_ISendDataBlock) {
      *ppv = static_cast<ISendDataBlock*>(this);
      return com::S_OK;
    }
    *ppv = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override { return 1; }
  com::ULONG Release() override { return 1; }
  com::TComPtr<IDataBlock> DeliverBlock(IDataBlock* block, bool awaitReply) override {
    if (awaitReply) std::abort();  // no request here ever waits for the peer
    // A proxy for an object reference the block held releases the peer's
    // object when it goes: a request of ours, not a reply.
    if (block->GetActionWord() == (CallMarker | ActionRelease)) return nullptr;
    ++Replies;
    LastActionWord = block->GetActionWord();
    // The reply must read back value by value to its end.
    auto copy = TDataBlock::Create();
    const auto* frame = static_cast<const std::uint8_t*>(block->FrameMemory());
    copy->LoadFrame(frame, block->HeaderSize() + block->PayloadSize(), ToBool32(true));
    fuzz::TFuzzContext context;
    TValueCodec codec(context);
    while (static_cast<TDataBlock*>(copy.Get())->ReadRemaining() > 0) {
      com::TVariant value;
      codec.ReadValue(*copy, value);  // an exception here escapes and aborts
    }
    return nullptr;
  }

  int Replies = 0;
  com::LONG LastActionWord = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty registry of our own: names and class ids look up nothing.
  const auto root = std::filesystem::temp_directory_path() / ("ss-fuzz-sysroot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("SOCKETSERVER_SYSROOT", root.c_str(), 1);
  static const std::filesystem::path made = root;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  com::CoInitialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 0x100000) return 0;
  auto block = TDataBlock::Create();
  const com::LONG actionWord = ReadLong(data);
  block->SetActionWord(actionWord);
  block->WriteBytes(data + 4, static_cast<com::LONG>(size - 4));

  TCapturingSendSide sendSide;
  auto count = std::make_shared<test::TObjectCount>();
  {
    TDataBlockInterpreter interpreter(com::TComPtr<ISendDataBlock>(&sendSide), "Sockets");
    auto object = com::MakeComObject<test::TTestServerObject>(count);
    interpreter.AdmitObject(com::TVariant(static_cast<com::IDispatch*>(object.Get())));

    const com::LONG action = actionWord & kActionMask;
    bool raised = false;
    try {
      interpreter.HandleBlock(block.Get());
    } catch (const EError&) {
      raised = true;
    }
    if (action == ActionError) {
      if (!raised || sendSide.Replies != 0) std::abort();
    } else if (action == ActionRelease) {
      if (raised || sendSide.Replies != 0) std::abort();
    } else {
      const com::LONG answered = sendSide.LastActionWord;
      if (raised || sendSide.Replies != 1) std::abort();
      if (answered != (ReplyMarker | action) && answered != (ReplyMarker | ActionError)) std::abort();
    }
  }
  if (count->Live != 0) std::abort();  // the interpreter released every object
  return 0;
}
