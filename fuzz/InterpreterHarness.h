// Shared by the fuzz targets that hand whole blocks to the interpreter: the
// connection's way back, which keeps the replies and checks that each reads
// back value by value, a private empty registry, and the check of one block:
// it must get exactly one reply (the action's own or an error reply), except
// a release (no reply) and an error block from the peer (raised to the
// caller, no reply), and every object must be released after. Anything
// else, a sanitizer report or a leak ends the run.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "platform/comrt/Apartment.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/WireFormat.h"
#include "support/TestServerObject.h"

namespace ss::protocol::fuzz {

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
    TFuzzContext context;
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

// For LLVMFuzzerInitialize: an empty registry of our own (names and class
// ids look up nothing), removed at exit, and COM for this thread.
inline void StartInterpreterFuzzing() {
  const auto root = std::filesystem::temp_directory_path() / ("ss-fuzz-sysroot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("SOCKETSERVER_SYSROOT", root.c_str(), 1);
  static const std::filesystem::path made = root;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  com::CoInitialize(nullptr);
}

// Hands the block (action word set, payload written) to an interpreter that
// holds a test object under id 0, and checks how it was answered.
inline void CheckHandled(IDataBlock* block) {
  const com::LONG actionWord = block->GetActionWord();
  TCapturingSendSide sendSide;
  auto count = std::make_shared<test::TObjectCount>();
  {
    TDataBlockInterpreter interpreter(com::TComPtr<ISendDataBlock>(&sendSide), "Sockets");
    auto object = com::MakeComObject<test::TTestServerObject>(count);
    interpreter.AdmitObject(com::TVariant(static_cast<com::IDispatch*>(object.Get())));

    const com::LONG action = actionWord & kActionMask;
    bool raised = false;
    try {
      interpreter.HandleBlock(block);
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
}

}  // namespace ss::protocol::fuzz
