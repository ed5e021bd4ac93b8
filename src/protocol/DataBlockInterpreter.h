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
// Calls the other way, into objects that live in the peer, go through
// TDataDispatch proxies (DataDispatch.h): reading an object reference makes
// one, registered in the proxy list; its lookups and invokes become requests
// to the peer (slots 2 to 5 and 13), which wait for the reply through the
// send side. At most kMaxRemoteNesting such calls wait at once; a deeper one
// is refused. Freeing the interpreter detaches the proxies still alive, so
// they no longer call it.
//
// Owned by its connection thread and used on that thread only. HandleBlock is
// re-entrant there: while a call waits for a reply from the peer, the peer's
// own requests are handled by nested calls, which may change the object table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "protocol/CustomDataBlockInterpreter.h"
#include "protocol/ISendDataBlock.h"
#include "protocol/ReplyBudget.h"
#include "protocol/ReplyLoop.h"
#include "protocol/ValueCodec.h"
#include "protocol/ValueContext.h"

namespace ss::protocol {

class TDataBlockInterpreter : public TCustomDataBlockInterpreter, public IValueContext {
 public:
  // Slots of a new object table, and how far it grows past the index that
  // did not fit.
  static constexpr com::LONG kInitialTableSize = 11;
  static constexpr com::LONG kTableGrowth = 10;
  // Calls into the peer that may wait for their replies one inside another
  // (a call into the peer, answered by a request from the peer whose object
  // calls into it again, ...); a deeper call raises kTooManyNestedCalls.
  static constexpr int kMaxRemoteNesting = TReplyLoop::kMaxNesting;

  TDataBlockInterpreter(com::TComPtr<ISendDataBlock> sendSide, std::string checkValue);
  ~TDataBlockInterpreter() override;

  // Slots 0 and 1: the proxies this interpreter made that are alive.
  // Registering one twice keeps one entry; unregistering an unknown one does
  // nothing.
  void RegisterProxy(TDataDispatch* proxy) override;
  void UnregisterProxy(TDataDispatch* proxy) override;
  // Slots 2 to 5 and 13: requests to the peer about the objects it keeps
  // (see RemoteCalls.cpp). Failures of the request raise: sending, a reply
  // that does not read, a connection that ended first ("The connection
  // ended before the peer answered"), an error block from the peer, and
  // nesting past kMaxRemoteNesting.
  // 0x05, not awaited.
  void RemoteRelease(com::LONG id) override;
  // 0x03. One name only: any other count answers E_NOTIMPL and sends
  // nothing. The interface id and the locale do not travel.
  com::HRESULT RemoteLookupName(com::LONG id, com::REFIID riid, com::LPOLESTR* names, com::UINT nameCount,
                                com::LCID locale, com::DISPID* ids) override;
  // 0x02. By-reference arguments receive the values the peer sends back
  // (CopyToReference.h); the interface id, the locale and the argument-error
  // index do not travel. A malformed parameter record answers E_INVALIDARG
  // and sends nothing.
  com::HRESULT RemoteInvoke(com::LONG id, com::DISPID dispId, com::REFIID riid, com::LCID locale, com::WORD flags,
                            com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* exception,
                            com::UINT* argError) override;
  // 0x12: the peer's first reply value (Null or an array of ProgIDs).
  com::TVariant RemoteServerList() override;
  // 0x04: the peer's first reply value (an object reference is a proxy).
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
  // Asked before a create request is carried out: true when the peer has
  // gone (the connection's owner decides what that means). The creation is
  // then refused with kPeerGoneBeforeCreate, so no object is made for a
  // client that can no longer use it. None: never asked.
  using TPeerGoneTest = std::function<bool()>;
  void SetPeerGoneTest(TPeerGoneTest test) { FPeerGone = std::move(test); }
  // The budget every answered request's block is charged to while its
  // reply is built and sent (not owned; it must outlive the interpreter).
  // A reply that finds no room is answered with the budget's error. None:
  // replies are not charged.
  void SetReplyBudget(TReplyBudget* budget) noexcept { FReplyBudget = budget; }
  void HandleBlock(IDataBlock* block) override;
  // Action codes the interpreter does not know: false (a derived
  // interpreter may answer some and return true).
  bool ExtraAction(com::LONG action, IDataBlock* block) override;

  // IValueContext: an object reference read from a payload becomes a new
  // TDataDispatch for the peer's object `id`.
  com::TComPtr<com::IDispatch> MakeProxy(com::LONG id) override;

  // Slots in the object table (0 while it is Empty).
  com::LONG ObjectTableSize() const noexcept { return static_cast<com::LONG>(FObjectTable.size()); }
  const std::string& CheckValue() const noexcept { return FCheckValue; }
  // Proxies alive, and calls into the peer waiting now.
  std::size_t ProxyCount() const noexcept { return FProxyList.size(); }
  int RemoteNesting() const noexcept { return FRemoteNesting; }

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
  // Sends a request to the peer with the action code and returns its reply.
  com::TComPtr<IDataBlock> CallPeer(IDataBlock& request, com::LONG action);

  // Not owning; each proxy with the order it was registered in.
  std::unordered_map<TDataDispatch*, std::uint64_t> FProxyList;
  std::uint64_t FProxiesRegistered = 0;
  int FRemoteNesting = 0;
  TReplyBudget* FReplyBudget = nullptr;
  std::vector<com::TVariant> FObjectTable;
  com::TComPtr<ISendDataBlock> FSendDataBlock;
  std::string FCheckValue;
  TPeerGoneTest FPeerGone;
  TValueCodec FCodec;
};

// Where a decoded by-reference argument's value lives: the value itself for a
// VARIANT, otherwise its own storage.
void* ValueStorage(com::VARIANT& value) noexcept;

// A call into the peer whose connection ended before the reply came.
inline constexpr const char* kPeerGoneBeforeReply = "The connection ended before the peer answered";
// A create request of a peer that has hung up.
inline constexpr const char* kPeerGoneBeforeCreate = "The client has closed the connection: no object was created";

}  // namespace ss::protocol
