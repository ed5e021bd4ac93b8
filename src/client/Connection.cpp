/*
 * Implements the client library over a TClientSession. TObject turns names into dispatch ids,
 * builds the parameter record and passes each call to the session. TConnection owns the session
 * and turns its creation and list answers into TObjects and names. Copies of a TObject share one
 * name cache and keep the session alive. Call, Get and Set wrap Invoke and turn a failed answer
 * into an exception through ResultOrRaise.
 */
#include "client/Connection.h"

#include <mutex>
#include <unordered_map>

#include "client/RemoteHandle.h"
#include "client/Session.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/WireFormat.h"

namespace ss::client {

using namespace com;

// ---- TObject -------------------------------------------------------------

struct TObject::TNames {
  // Copies of a TObject share this cache and may use it from several threads at once, hence the
  // lock.
  std::mutex Lock;
  std::unordered_map<std::string, DISPID> Ids;  // by lower-case name
};

TObject::TObject(TComPtr<IDispatch> handle) : FHandle(std::move(handle)), FNames(std::make_shared<TNames>()) {
  // Only a connection's handle brings a session. For any other dispatch, or when the session has
  // already gone, FSession stays empty and every request raises "The object is empty".
  if (TRemoteHandle* remote = TRemoteHandle::From(FHandle.Get())) FSession = remote->Session().lock();
}

TObject AsObject(const VARIANT& value) {
  const VARIANT* v = &value;
  // One level of by-reference variant is unwrapped, so a value read back through a TRef is
  // accepted too.
  if (v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
  IDispatch* object = v->vt == VT_DISPATCH ? v->pdispVal : v->vt == (VT_DISPATCH | VT_BYREF) ? *v->ppdispVal : nullptr;
  if (!TRemoteHandle::From(object)) throw EError("The value holds no object of a server connection");
  return TObject(TComPtr<IDispatch>(object));
}

LONG TObject::Id() const noexcept {
  TRemoteHandle* remote = TRemoteHandle::From(FHandle.Get());
  return remote ? remote->Id() : -1;
}

TComPtr<IDispatch> TObject::Dispatch() const { return FHandle; }

void TObject::Release() {
  FHandle = nullptr;
  FSession = nullptr;
  FNames = nullptr;
}

DISPID TObject::DispIdOf(std::string_view name) const {
  if (!FSession) throw EError("The object is empty");
  std::string key(name);
  for (char& c : key) c = text::AsciiLower(c);
  {
    std::lock_guard lock(FNames->Lock);
    if (auto found = FNames->Ids.find(key); found != FNames->Ids.end()) return found->second;
  }
  DISPID id = DISPID_UNKNOWN;
  // The lookup runs outside the lock, so two threads may both ask for a new name; emplace keeps
  // the first id. A name the server does not know raises here and is not cached.
  OleCheck(FSession->LookupName(Id(), text::Utf8ToUtf16(name), id));
  std::lock_guard lock(FNames->Lock);
  FNames->Ids.emplace(std::move(key), id);
  return id;
}

TInvokeResult TObject::Invoke(DISPID dispId, WORD flags, std::initializer_list<TArg> args, bool wantResult) const {
  return Invoke(dispId, flags, std::vector<TArg>(args), wantResult);
}

TInvokeResult TObject::Invoke(DISPID dispId, WORD flags, const std::vector<TArg>& args, bool wantResult) const {
  if (!FSession) throw EError("The object is empty");
  // The parameter record holds the last argument first.
  std::vector<TVariant> records(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const TArg& arg = args[args.size() - 1 - i];
    TVariant& record = records[i];
    if (!arg.IsReference()) {
      record = arg.Value();
      continue;
    }
    TVariant& target = *arg.Reference();
    const VARTYPE base = target.vt & VT_TYPEMASK;
    // Empty, Null, values that are already by-reference, and non-array variants, unknowns or
    // dispatches all travel as a by-reference variant. Anything else points at the variant's own
    // value: a VT_I4 target goes as VT_I4|VT_BYREF, and the server writes the integer in place, so
    // the target keeps its type.
    const bool untyped = target.vt == VT_EMPTY || target.vt == VT_NULL || (target.vt & VT_BYREF) ||
                         (!(target.vt & VT_ARRAY) && (base == VT_VARIANT || base == VT_UNKNOWN || base == VT_DISPATCH));
    if (arg.AsVariant() || untyped) {
      record.vt = VT_VARIANT | VT_BYREF;
      record.pvarVal = &target;
    } else {
      record.vt = target.vt | VT_BYREF;
      // llVal starts the variant's value union, so its address serves for every typed value.
      record.byref = &target.llVal;
    }
  }
  // A property write names its value as the one named argument.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(records.size());
  params.rgvarg = records.empty() ? nullptr : records.data();
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !records.empty()) {
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &putId;
  }
  TInvokeResult result;
  const TInvokeOutcome outcome = FSession->Invoke(Id(), dispId, flags, params, wantResult ? &result.Value : nullptr);
  result.Result = outcome.Result;
  result.Scode = outcome.Scode;
  result.Description = text::Utf16ToUtf8(outcome.Description);
  return result;
}

namespace {

TVariant ResultOrRaise(TInvokeResult&& result) {
  if (result.Result == DISP_E_EXCEPTION) {
    // An exception record without a code still raises, with DISP_E_EXCEPTION as its code. One
    // without a description takes the system's text for that code.
    const HRESULT code = result.Scode != 0 ? result.Scode : DISP_E_EXCEPTION;
    throw EOleException(result.Description.empty() ? SystemMessage(code) : result.Description, code, "", "", 0);
  }
  OleCheck(result.Result);
  return std::move(result.Value);
}

}  // namespace

TVariant TObject::Call(std::string_view method, std::initializer_list<TArg> args) const {
  return ResultOrRaise(Invoke(DispIdOf(method), DISPATCH_METHOD, args));
}

TVariant TObject::Get(std::string_view property, std::initializer_list<TArg> args) const {
  return ResultOrRaise(Invoke(DispIdOf(property), DISPATCH_PROPERTYGET, args));
}

void TObject::Set(std::string_view property, const TArg& value) const {
  ResultOrRaise(Invoke(DispIdOf(property), DISPATCH_PROPERTYPUT, std::vector<TArg>{value}, false));
}

// ---- TConnection ---------------------------------------------------------

TConnection::TConnection(const std::string& host, std::uint16_t port, TConnectOptions options)
    : FSession(TClientSession::Open(host, port, options.ReplyTimeout, options.InterceptGUID, options.KeyFile)) {}

TConnection::~TConnection() {
  if (FSession) FSession->Close();
}

TConnection::TConnection(TConnection&&) noexcept = default;

TConnection& TConnection::operator=(TConnection&& other) noexcept {
  if (this != &other) {
    // The session being replaced is closed first. The moved-from connection is left without one,
    // so its destructor closes nothing.
    if (FSession) FSession->Close();
    FSession = std::move(other.FSession);
  }
  return *this;
}

namespace {

TClientSession& Open(const std::shared_ptr<TClientSession>& session) {
  // A moved-from connection has no session, so its requests raise as a closed connection's would.
  if (!session) throw ESocketConnectionError("The connection to the server is closed");
  return *session;
}

std::vector<std::string> NamesOf(const TVariant& list) {
  std::vector<std::string> names;
  if (list.vt == VT_NULL || list.vt == VT_EMPTY) return names;
  if (list.vt != (VT_ARRAY | VT_BSTR) && list.vt != (VT_ARRAY | VT_VARIANT)) {
    throw EError("The server's list of servers is not a list of names");
  }
  SAFEARRAY* array = list.parray;
  LONG low = 0;
  LONG high = -1;
  OleCheck(SafeArrayGetLBound(array, 1, &low));
  OleCheck(SafeArrayGetUBound(array, 1, &high));
  // The bounds are read from the array, so a list indexed 1 to 3 gives three names, just as one
  // indexed 0 to 2 does.
  for (LONG i = low; i <= high; ++i) {
    TVariant element;
    if (list.vt == (VT_ARRAY | VT_BSTR)) {
      BSTR name = nullptr;
      // SafeArrayGetElement hands back a copy of the string, which element then owns and frees.
      OleCheck(SafeArrayGetElement(array, &i, &name));
      element.vt = VT_BSTR;
      element.bstrVal = name;
    } else {
      OleCheck(SafeArrayGetElement(array, &i, &element));
    }
    names.push_back(element.ToUtf8());
  }
  return names;
}

}  // namespace

TObject TConnection::Create(std::string_view progIdOrClassId) {
  TVariant object = Open(FSession).Create(text::Utf8ToUtf16(progIdOrClassId));
  return TObject(TComPtr<IDispatch>(object.pdispVal));
}

std::vector<std::string> TConnection::ServerList() { return NamesOf(Open(FSession).ServerList(protocol::ActionServerList)); }

std::vector<std::string> TConnection::AppServerList() {
  return NamesOf(Open(FSession).ServerList(protocol::ActionAppServerList));
}

int TConnection::ServeRequests(std::chrono::milliseconds within) { return Open(FSession).ServeRequests(within); }

bool TConnection::Connected() const { return FSession && FSession->Connected(); }

void TConnection::Close() {
  if (FSession) FSession->Close();
}

}  // namespace ss::client
