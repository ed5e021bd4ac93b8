// The interpreter's entry point, its error replies, creation and the object
// table. Invoke and name lookup are in InterpreterInvoke.cpp, the two server
// lists in InterpreterServerLists.cpp, the calls into the peer's objects in
// RemoteCalls.cpp.
#include "protocol/DataBlockInterpreter.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/base/Errors.h"
#include "platform/registry/RegistryGeneration.h"
#include "platform/text/Text.h"
#include "protocol/ClassActivation.h"
#include "protocol/ClassRegistration.h"
#include "protocol/DataDispatch.h"
#include "protocol/MemoryStream.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

using namespace com;

namespace {

bool IsFreeSlot(const VARIANT& slot) noexcept {
  return slot.vt == VT_EMPTY || ((slot.vt == VT_DISPATCH || slot.vt == VT_UNKNOWN) && slot.punkVal == nullptr);
}

}  // namespace

TDataBlockInterpreter::TDataBlockInterpreter(TComPtr<ISendDataBlock> sendSide, std::string checkValue)
    : FSendDataBlock(std::move(sendSide)), FCheckValue(std::move(checkValue)), FCodec(*this) {
  if (!FSendDataBlock) throw EError("An interpreter needs a way to send its replies");
}

TDataBlockInterpreter::~TDataBlockInterpreter() {
  // The proxies that outlive the interpreter no longer call it; last first.
  std::vector<std::pair<std::uint64_t, TDataDispatch*>> proxies;
  proxies.reserve(FProxyList.size());
  for (const auto& [proxy, order] : FProxyList) proxies.emplace_back(order, proxy);
  FProxyList.clear();
  std::sort(proxies.begin(), proxies.end());
  for (auto it = proxies.rbegin(); it != proxies.rend(); ++it) it->second->Detach();
  FSendDataBlock = nullptr;
  // Taken out first: an object that goes may call back into the table.
  std::vector<TVariant> table = std::move(FObjectTable);
  table.clear();
}

// ---- Blocks in, replies out ----------------------------------------------

void TDataBlockInterpreter::HandleBlock(IDataBlock* block) {
  const LONG action = block->GetActionWord() & kActionMask;
  if (action == ActionError) RaisePeerError(*block);

  std::string failure;
  try {
    // The request's block becomes its reply: charged from here until it
    // goes. A release is never answered, so it builds nothing.
    if (FReplyBudget && action != ActionRelease) {
      if (TMemoryStream* stream = block->FrameStream()) stream->ChargeTo(FReplyBudget);
    }
    switch (action) {
      case ActionInvoke: AnswerInvoke(*block); return;
      case ActionLookupName: AnswerLookupName(*block); return;
      case ActionCreate: AnswerCreate(*block); return;
      case ActionRelease: AnswerRelease(*block); return;
      case ActionServerList: AnswerServerList(*block); return;
      case ActionAppServerList: AnswerAppServerList(*block); return;
      default:
        if (!ExtraAction(action, block)) {
          throw EInterpreterError(text::Format("Invalid action received: %d", static_cast<int>(action)));
        }
        return;
    }
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Outside the handler: a failure to send the error reply goes to the caller.
  SendErrorReply(*block, failure);
}

bool TDataBlockInterpreter::ExtraAction(LONG, IDataBlock*) { return false; }

void TDataBlockInterpreter::SendErrorReply(IDataBlock& block, const std::string& message) {
  block.Reset();
  FCodec.WriteValue(TVariant::FromUtf8(message), block);
  Reply(block, ActionError);
}

void TDataBlockInterpreter::Reply(IDataBlock& block, LONG action) {
  block.SetActionWord(ReplyMarker | action);
  FSendDataBlock->DeliverBlock(&block, false);
}

void TDataBlockInterpreter::WriteInteger(IDataBlock& block, LONG value) { FCodec.WriteValue(TVariant(value), block); }

LONG TDataBlockInterpreter::ReadInteger(IDataBlock& block) {
  TVariant value;
  FCodec.ReadValue(block, value);
  return value.ToInt();
}

void TDataBlockInterpreter::RaisePeerError(IDataBlock& block) {
  TVariant message;
  FCodec.ReadValue(block, message);
  throw EError(message.ToUtf8());
}

// ---- Creation ------------------------------------------------------------

void TDataBlockInterpreter::AnswerCreate(IDataBlock& block) {
  if (FPeerGone && FPeerGone()) throw EInterpreterError(kPeerGoneBeforeCreate);
  TVariant name;
  FCodec.ReadValue(block, name);
  TVariant object;
  {
    // One look at the class registrations serves the whole creation: the
    // name, the registration test and the class's server.
    const registry::TRegistryReadScope oneLook(registry::HKEY_CLASSES_ROOT);
    object = CreateByName(name.ToU16String());
  }
  block.Reset();
  if ((object.vt & VT_TYPEMASK) == VT_I4) {
    // An object a derived interpreter keeps by number.
    std::uint8_t bytes[8];
    WriteLong(bytes, VT_DISPATCH);
    WriteLong(bytes + 4, object.ToInt());
    block.WriteBytes(bytes, sizeof bytes);
  } else {
    FCodec.WriteValue(object, block);
  }
  Reply(block, ActionCreate);
}

TVariant TDataBlockInterpreter::CreateByName(const std::u16string& name) {
  const CLSID classId = ClassIdFromName(name);
  if (!MayCreate(classId)) throw EError(text::Format("Object not available: %s", GuidToString(classId).c_str()));
  return InstantiateClass(classId);
}

TVariant TDataBlockInterpreter::InstantiateClass(const CLSID& classId) {
  TComPtr<IUnknown> object = CreateClassInstance(classId, CLSCTX_SERVER);
  auto dispatch = object.QueryAs<IDispatch>(IID_IDispatch);
  if (!dispatch) throw EError("Interface not supported");
  return TVariant(dispatch.Get());
}

bool TDataBlockInterpreter::MayCreate(const CLSID& classId) {
  return FCheckValue.empty() || ReadClassRegistrationValue(classId, FCheckValue) == "1";
}

void TDataBlockInterpreter::AnswerRelease(IDataBlock& block) {
  // Never answered: whatever goes wrong here, the client learns nothing.
  try {
    DropObject(ReadInteger(block));
  } catch (...) {
  }
}

// ---- Object table --------------------------------------------------------

LONG TDataBlockInterpreter::AdmitObject(const VARIANT& value) {
  TVariant stored(value);
  if (FObjectTable.empty()) FObjectTable.resize(kInitialTableSize);
  std::size_t index = 0;
  while (index < FObjectTable.size() && !IsFreeSlot(FObjectTable[index])) ++index;
  if (index == FObjectTable.size()) FObjectTable.resize(index + kTableGrowth + 1);
  FObjectTable[index] = std::move(stored);
  return static_cast<LONG>(index);
}

TComPtr<IDispatch> TDataBlockInterpreter::ObjectById(LONG id) {
  if (id >= 0 && static_cast<std::size_t>(id) < FObjectTable.size()) {
    const VARIANT& slot = FObjectTable[static_cast<std::size_t>(id)];
    if (slot.vt == VT_DISPATCH && slot.pdispVal) return TComPtr<IDispatch>(slot.pdispVal);
  }
  throw EInterpreterError(text::Format("Invalid object id: %d", static_cast<int>(id)));
}

void TDataBlockInterpreter::EndUse(LONG, IDispatch*) {}

void TDataBlockInterpreter::DropObject(LONG id) {
  if (id < 0 || static_cast<std::size_t>(id) >= FObjectTable.size()) return;
  // The slot is free before the object goes, in case its release calls back.
  TVariant leaving = std::move(FObjectTable[static_cast<std::size_t>(id)]);
}

}  // namespace ss::protocol
