// Calls into the peer's objects: the proxy list, and the requests a
// TDataDispatch makes (release, name lookup, invoke) together with the
// create and server-list requests, the mirror images of the handlers in
// DataBlockInterpreter.cpp and InterpreterInvoke.cpp.
//
// Each request goes out in a new block through the send side; all but the
// release wait there for the reply, and the peer's own requests that come
// first are handled meanwhile by nested HandleBlock calls. The reply's action
// code is not examined: its values are read in the order the request's
// action fixes, so an error reply fails on its first value.
#include <string>
#include <utility>

#include "platform/base/Errors.h"
#include "platform/com/Variant.h"
#include "protocol/CopyToReference.h"
#include "protocol/DataBlock.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/DataDispatch.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

using namespace com;

namespace {

// Leaves the nesting count as it found it, however the call ends.
class TNestedCall {
 public:
  explicit TNestedCall(int& nesting) noexcept : FNesting(nesting) { ++FNesting; }
  ~TNestedCall() { --FNesting; }
  TNestedCall(const TNestedCall&) = delete;
  TNestedCall& operator=(const TNestedCall&) = delete;

 private:
  int& FNesting;
};

// What an exception record receives, kept aside until the reply has been
// read whole so that a failure half-way leaves the caller's record alone.
struct TPeerException {
  bool Raised = false;
  SCODE Scode = 0;
  std::u16string Description;
};

}  // namespace

// ---- The proxy list --------------------------------------------------------

void TDataBlockInterpreter::RegisterProxy(TDataDispatch* proxy) {
  if (proxy) FProxyList.try_emplace(proxy, FProxiesRegistered++);
}

void TDataBlockInterpreter::UnregisterProxy(TDataDispatch* proxy) { FProxyList.erase(proxy); }

TComPtr<IDispatch> TDataBlockInterpreter::MakeProxy(LONG id) {
  TComPtr<TDataDispatch> proxy = MakeComObject<TDataDispatch>(*this, id);
  return TComPtr<IDispatch>(proxy.Get());
}

// ---- Requests to the peer -------------------------------------------------------

TComPtr<IDataBlock> TDataBlockInterpreter::CallPeer(IDataBlock& request, LONG action) {
  if (FRemoteNesting >= kMaxRemoteNesting) throw EInterpreterError(kTooManyNestedCalls);
  request.SetActionWord(CallMarker | action);
  TNestedCall nested(FRemoteNesting);
  TComPtr<IDataBlock> reply = FSendDataBlock->DeliverBlock(&request, true);
  if (!reply) throw ESocketConnectionError(kPeerGoneBeforeReply);
  return reply;
}

void TDataBlockInterpreter::RemoteRelease(LONG id) {
  TComPtr<IDataBlock> request = TDataBlock::Create();
  WriteInteger(*request, id);
  request->SetActionWord(CallMarker | ActionRelease);
  FSendDataBlock->DeliverBlock(request.Get(), false);
}

HRESULT TDataBlockInterpreter::RemoteLookupName(LONG id, REFIID, LPOLESTR* names, UINT nameCount, LCID,
                                                DISPID* ids) {
  if (nameCount != 1) return E_NOTIMPL;
  if (!names || !ids) return E_POINTER;
  TComPtr<IDataBlock> request = TDataBlock::Create();
  WriteInteger(*request, id);
  FCodec.WriteValue(TVariant(std::u16string_view(names[0] ? names[0] : u"")), *request);
  TComPtr<IDataBlock> reply = CallPeer(*request, ActionLookupName);
  const HRESULT hr = ReadInteger(*reply);
  if (hr == S_OK) ids[0] = ReadInteger(*reply);
  return hr;
}

HRESULT TDataBlockInterpreter::RemoteInvoke(LONG id, DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                            VARIANT* result, EXCEPINFO* exception, UINT*) {
  const DISPPARAMS none{};
  const DISPPARAMS& record = params ? *params : none;
  if ((record.cArgs > 0 && !record.rgvarg) || (record.cNamedArgs > 0 && !record.rgdispidNamedArgs) ||
      record.cNamedArgs > record.cArgs) {
    return E_INVALIDARG;
  }

  TComPtr<IDataBlock> request = TDataBlock::Create();
  WriteInteger(*request, id);
  WriteInteger(*request, dispId);
  WriteInteger(*request, flags);
  FCodec.WriteValue(TVariant(result != nullptr), *request);
  WriteInteger(*request, static_cast<LONG>(record.cArgs));
  WriteInteger(*request, static_cast<LONG>(record.cNamedArgs));
  for (UINT i = 0; i < record.cNamedArgs; ++i) WriteInteger(*request, record.rgdispidNamedArgs[i]);
  for (UINT i = 0; i < record.cArgs; ++i) FCodec.WriteValue(record.rgvarg[i], *request);

  TComPtr<IDataBlock> reply = CallPeer(*request, ActionInvoke);
  const HRESULT hr = ReadInteger(*reply);
  TPeerException raised;
  if (hr == DISP_E_EXCEPTION) {
    // The peer sends both values whenever it answers DISP_E_EXCEPTION: they
    // are read even without a record to put them in, or every value after
    // them would be taken for the one before.
    raised.Raised = true;
    raised.Scode = ReadInteger(*reply);
    TVariant description;
    FCodec.ReadValue(*reply, description);
    raised.Description = description.ToU16String();
  }
  for (UINT i = 0; i < record.cArgs; ++i) {
    VARIANT& argument = record.rgvarg[i];
    if (!(argument.vt & VT_BYREF)) continue;
    TVariant value;
    FCodec.ReadValue(*reply, value);
    CopyToReference(value, argument);
  }
  if (result) {
    TVariant value;
    FCodec.ReadValue(*reply, value);
    VariantClear(result);
    *result = value.Detach();
  }
  if (raised.Raised && exception) {
    *exception = EXCEPINFO{};
    exception->scode = raised.Scode;
    exception->bstrDescription =
        SysAllocStringLen(raised.Description.data(), static_cast<UINT>(raised.Description.size()));
  }
  return hr;
}

TVariant TDataBlockInterpreter::RemoteServerList() {
  TComPtr<IDataBlock> request = TDataBlock::Create();
  TComPtr<IDataBlock> reply = CallPeer(*request, ActionAppServerList);
  TVariant list;
  FCodec.ReadValue(*reply, list);
  return list;
}

TVariant TDataBlockInterpreter::RemoteCreate(const std::u16string& name) {
  TComPtr<IDataBlock> request = TDataBlock::Create();
  FCodec.WriteValue(TVariant(std::u16string_view(name)), *request);
  TComPtr<IDataBlock> reply = CallPeer(*request, ActionCreate);
  TVariant object;
  FCodec.ReadValue(*reply, object);
  return object;
}

}  // namespace ss::protocol
