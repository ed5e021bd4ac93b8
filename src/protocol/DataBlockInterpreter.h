// TDataBlockInterpreter: turns the call blocks of one connection into calls on
// objects and answers each with a reply block (see docs/protocol.md,
// "Actions").
//
// It keeps the connection's object table: the objects the client created or
// was handed in replies, each under the id the client uses for it. Ids are
// the table's indexes; the lowest free one is given out first; the table
// starts with 11 slots and grows by 10 past the index that did not fit.
// Freeing the interpreter releases every object still in the table.
//
// Every request that fails is answered with an error reply (0xDB01 and the
// message) and the connection goes on; a release request is never answered,
// not even when it fails; an error block from the peer (action 0x01) is raised
// to the caller of HandleBlock.
//
// The send side (the connection thread's ISendDataBlock) carries every reply;
// the check value, when not empty, names the registry value that must read
// "1" in a class's registration for clients to create it ("Sockets").
//
// Owned by its connection thread and used on that thread only. HandleBlock is
// re-entrant there: while a call waits for a reply from the peer, the peer's
// own requests are handled by nested calls, which may change the object table.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "protocol/CustomDataBlockInterpreter.h"
#include "protocol/ISendDataBlock.h"
#include "protocol/ValueCodec.h"
#include "protocol/ValueContext.h"

namespace ss::protocol {

class TDataBlockInterpreter : public TCustomDataBlockInterpreter, public IValueContext {
 public:
  // Slots of a new object table, and how far it grows past the index that
  // did not fit.
  static constexpr com::LONG kInitialTableSize = 11;
  static constexpr com::LONG kTableGrowth = 10;

  TDataBlockInterpreter(com::TComPtr<ISendDataBlock> sendSide, std::string checkValue);
  ~TDataBlockInterpreter() override;

  // Proxies for the peer's objects, slots 0 to 5 and 13: not available in
  // this build; each raises EInterpreterError saying so.
  void RegisterProxy(TDataDispatch* proxy) override;
  void UnregisterProxy(TDataDispatch* proxy) override;
  void RemoteRelease(com::LONG id) override;
  com::HRESULT RemoteLookupName(com::LONG id, com::REFIID riid, com::LPOLESTR* names, com::UINT nameCount,
                                com::LCID locale, com::DISPID* ids) override;
  com::HRESULT RemoteInvoke(com::LONG id, com::DISPID dispId, com::REFIID riid, com::LCID locale, com::WORD flags,
                            com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* exception,
                            com::UINT* argError) override;
  com::TVariant RemoteServerList() override;
  com::TVariant RemoteCreate(const std::u16string& name) override;

  // Creates the class (any class context) and returns its IDispatch as a
  // VT_DISPATCH value. A failing creation raises the runtime's error; an
  // object without IDispatch raises "Interface not supported".
  com::TVariant InstantiateClass(const com::CLSID& classId) override;
  // A braced class id text ("{…}") or a ProgID; refused with "Object not
  // available: {…}" when MayCreate says no.
  com::TVariant CreateByName(const std::u16string& name) override;
  // Stores value in the lowest free slot (growing the table when none is
  // free) and returns the slot's index. Admitting one object twice gives two
  // ids.
  com::LONG AdmitObject(const com::VARIANT& value) override;
  // The object under id; raises EInterpreterError "Invalid object id: %d"
  // when id names no live object.
  com::TComPtr<com::IDispatch> ObjectById(com::LONG id) override;
  void EndUse(com::LONG id, com::IDispatch* object) override;
  // Empties slot id, releasing its object; ids outside the table do nothing.
  void DropObject(com::LONG id) override;
  // True when the check value is empty, or the class's registration holds
  // the value it names reading "1".
  bool MayCreate(const com::CLSID& classId) override;
  void HandleBlock(IDataBlock* block) override;
  // Action codes the interpreter does not know: false (a derived
  // interpreter may answer some and return true).
  bool ExtraAction(com::LONG action, IDataBlock* block) override;

  // IValueContext: object references read from a payload. No proxies in
  // this build: null, which the codec refuses with a clear message.
  com::TComPtr<com::IDispatch> MakeProxy(com::LONG id) override;

  // Slots in the object table (0 while it is Empty).
  com::LONG ObjectTableSize() const noexcept { return static_cast<com::LONG>(FObjectTable.size()); }
  const std::string& CheckValue() const noexcept { return FCheckValue; }

 protected:
  TValueCodec& Codec() noexcept { return FCodec; }
  ISendDataBlock& SendSide() const noexcept { return *FSendDataBlock; }

  // The handlers, one per action code.
  [[noreturn]] void RaisePeerError(IDataBlock& block);
  void AnswerInvoke(IDataBlock& block);
  void AnswerLookupName(IDataBlock& block);
  void AnswerCreate(IDataBlock& block);
  void AnswerRelease(IDataBlock& block);
  void AnswerServerList(IDataBlock& block);
  void AnswerAppServerList(IDataBlock& block);

  // Reply helpers: one value; the action word and the send.
  void WriteInteger(IDataBlock& block, com::LONG value);
  void Reply(IDataBlock& block, com::LONG action);

 private:
  // Answers a failed request with 0xDB01 and the message.
  void SendErrorReply(IDataBlock& block, const std::string& message);
  // The next request value converted to an integer.
  com::LONG ReadInteger(IDataBlock& block);
  // Writes a server list: Null when empty, else an array of strings.
  void WriteNameList(IDataBlock& block, const std::vector<std::u16string>& names);

  std::vector<TDataDispatch*> FProxyList;  // not owning; empty in this build
  std::vector<com::TVariant> FObjectTable;
  com::TComPtr<ISendDataBlock> FSendDataBlock;
  std::string FCheckValue;
  TValueCodec FCodec;
};

// Where a decoded by-reference argument's value lives: the value itself for a
// VARIANT, otherwise its own storage.
void* ValueStorage(com::VARIANT& value) noexcept;

}  // namespace ss::protocol
