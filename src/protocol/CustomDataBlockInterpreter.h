// TCustomDataBlockInterpreter: the abstract interpreter, sixteen operations in
// a fixed slot order, none implemented. TDataBlockInterpreter (the server's,
// DataBlockInterpreter.h) implements them all.
//
// Slots 0 to 5 and 13 are the calls that go the other way, to objects that
// live in the peer (TDataDispatch proxies); 6 to 12 create, admit, look up and
// drop the objects a client uses; 14 and 15 take the blocks in.
//
// A plain object, not reference counted: one interpreter belongs to one
// connection thread, which creates it, calls it and frees it.
#pragma once

#include <string>

#include "platform/com/ComPtr.h"
#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"
#include "protocol/IDataBlock.h"

namespace ss::protocol {

class TDataDispatch;  // a proxy for an object that lives in the peer

class TCustomDataBlockInterpreter {
 public:
  TCustomDataBlockInterpreter() = default;
  TCustomDataBlockInterpreter(const TCustomDataBlockInterpreter&) = delete;
  TCustomDataBlockInterpreter& operator=(const TCustomDataBlockInterpreter&) = delete;

  // 0, 1: the proxies this interpreter made and that are still alive.
  virtual void RegisterProxy(TDataDispatch* proxy) = 0;
  virtual void UnregisterProxy(TDataDispatch* proxy) = 0;
  // 2 to 5: calls into the peer's objects.
  virtual void RemoteRelease(com::LONG id) = 0;
  virtual com::HRESULT RemoteLookupName(com::LONG id, com::REFIID riid, com::LPOLESTR* names, com::UINT nameCount,
                                        com::LCID locale, com::DISPID* ids) = 0;
  virtual com::HRESULT RemoteInvoke(com::LONG id, com::DISPID dispId, com::REFIID riid, com::LCID locale,
                                    com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result,
                                    com::EXCEPINFO* exception, com::UINT* argError) = 0;
  virtual com::TVariant RemoteServerList() = 0;
  // 6 to 12: the objects a client creates and uses.
  virtual com::TVariant InstantiateClass(const com::CLSID& classId) = 0;
  virtual com::TVariant CreateByName(const std::u16string& name) = 0;
  virtual com::LONG AdmitObject(const com::VARIANT& value) = 0;
  virtual com::TComPtr<com::IDispatch> ObjectById(com::LONG id) = 0;
  virtual void EndUse(com::LONG id, com::IDispatch* object) = 0;
  virtual void DropObject(com::LONG id) = 0;
  virtual bool MayCreate(const com::CLSID& classId) = 0;
  // 13: a create request sent to the peer.
  virtual com::TVariant RemoteCreate(const std::u16string& name) = 0;
  // 14, 15: every received block, and the hook for action codes not known here.
  virtual void HandleBlock(IDataBlock* block) = 0;
  virtual bool ExtraAction(com::LONG action, IDataBlock* block) = 0;

  virtual ~TCustomDataBlockInterpreter() = default;
};

}  // namespace ss::protocol
