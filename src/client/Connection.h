// The client library: drive objects of a socket server from C++.
//
//   ss::client::TConnection conn("db-host", 211);
//   ss::client::TObject layer = conn.Create("pBrelSrvr.operationLayer");
//   bool opened = layer.Call("openqry", {0, u"select * from T"}).ToBool();
//
// TConnection opens one TCP connection to the server; TObject is an object
// the server created or handed back, known by its id on that connection.
// Arguments are given first argument first; TRef(variable) passes a variable
// by reference, and the variable receives the value the method left in it.
// Objects returned by methods come back as VT_DISPATCH values: AsObject turns
// them into TObjects.
//
// The client's own objects (any IDispatch, or a TClientObject made from
// functions, ClientObject.h) may be passed as arguments: the server then
// calls them back on this connection. Those calls are answered on the thread
// whose request is waiting for its reply, to any depth; calls that come while
// no request waits are answered by ServeRequests or at the next request. See
// docs/client.md.
//
// Failures are exceptions:
//   EServerError            the server refused the request (its message)
//   EOleException           the method failed with an exception record
//                           (description, code)
//   EOleSysError            the method returned another failure code
//   ESocketConnectionError  the connection failed or timed out; it is closed
//                           and every later request fails the same way
//
// Ownership: objects keep their connection's session alive; the last copy of
// an object releases it on the server. A connection and its objects may be
// used from several threads; requests go one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/ServerError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"

namespace ss::client {

class TClientSession;
class TRemoteHandle;
struct TConnectOptions {
  // The longest wait for a reply (and for the rest of a frame once it began);
  // zero waits as long as it takes.
  std::chrono::milliseconds ReplyTimeout{30'000};
  // The class id text of a data interceptor to apply to every block, as the
  // server's port has it configured. Needs the object runtime initialised on
  // the thread that connects (CoInitialize). A class that cannot be made
  // fails the connection.
  std::string InterceptGUID;
  // The key file the interceptor reads (the secure interceptor's pre-shared
  // key); empty: the interceptor's own setting on this machine.
  std::string KeyFile;
};

// A variable passed by reference: after the call it holds the value the
// method left in it. AsVariant passes it as a by-reference variant (a
// parameter of type "any value"); otherwise it travels with its own type,
// except that Empty and Null always travel as variants.
class TRef {
 public:
  explicit TRef(com::TVariant& target, bool asVariant = false) noexcept : FTarget(&target), FAsVariant(asVariant) {}
  com::TVariant& Target() const noexcept { return *FTarget; }
  bool AsVariant() const noexcept { return FAsVariant; }

 private:
  com::TVariant* FTarget;
  bool FAsVariant;
};

// One argument: a value (from any of the usual C++ types) or a TRef.
class TArg {
 public:
  TArg(const com::TVariant& value) : FValue(value) {}
  TArg(com::TVariant&& value) : FValue(std::move(value)) {}
  TArg(int value) : FValue(static_cast<std::int32_t>(value)) {}
  TArg(bool value) : FValue(value) {}
  TArg(double value) : FValue(value) {}
  TArg(const char* utf8) : FValue(com::TVariant::FromUtf8(utf8)) {}
  TArg(const std::string& utf8) : FValue(com::TVariant::FromUtf8(utf8)) {}
  TArg(std::u16string_view text) : FValue(text) {}
  TArg(const std::u16string& text) : FValue(std::u16string_view(text)) {}
  TArg(const char16_t* text) : FValue(text) {}
  TArg(TRef ref) : FRef(&ref.Target()), FAsVariant(ref.AsVariant()) {}
  // One of the client's own objects: the server may call it back.
  TArg(com::IDispatch* object) : FValue(object) {}
  TArg(const com::TComPtr<com::IDispatch>& object) : FValue(object.Get()) {}

  bool IsReference() const noexcept { return FRef != nullptr; }
  const com::TVariant& Value() const noexcept { return FValue; }
  com::TVariant* Reference() const noexcept { return FRef; }
  bool AsVariant() const noexcept { return FAsVariant; }

 private:
  com::TVariant FValue;
  com::TVariant* FRef = nullptr;
  bool FAsVariant = false;
};

// The full answer to an invoke, for callers that want to see failures as
// values instead of exceptions.
struct TInvokeResult {
  com::HRESULT Result = com::S_OK;
  com::SCODE Scode = 0;        // when Result is DISP_E_EXCEPTION
  std::string Description;     // when Result is DISP_E_EXCEPTION (UTF-8)
  com::TVariant Value;         // the method's result
};

class TObject {
 public:
  TObject() = default;

  explicit operator bool() const noexcept { return static_cast<bool>(FHandle); }
  // The object's id on its connection (-1 for an empty TObject).
  com::LONG Id() const noexcept;

  // Calls a method by name and returns its result.
  com::TVariant Call(std::string_view method, std::initializer_list<TArg> args = {}) const;
  // Reads a property (with index arguments, if any).
  com::TVariant Get(std::string_view property, std::initializer_list<TArg> args = {}) const;
  // Writes a property.
  void Set(std::string_view property, const TArg& value) const;

  // The dispatch id of a name (asked once per name and object, then
  // remembered). Raises EOleSysError when the object does not know it.
  com::DISPID DispIdOf(std::string_view name) const;
  // Invoke by dispatch id with invoke flags (DISPATCH_METHOD, ...); never
  // raises for a failing method, only for a failed request.
  TInvokeResult Invoke(com::DISPID dispId, com::WORD flags, std::initializer_list<TArg> args = {},
                       bool wantResult = true) const;
  TInvokeResult Invoke(com::DISPID dispId, com::WORD flags, const std::vector<TArg>& args,
                       bool wantResult = true) const;

  // Gives up this TObject's hold and leaves it empty. The server is told to
  // release the object when the last TObject (or Dispatch() pointer) for it
  // has gone.
  void Release();

  // The object as an IDispatch (calls become requests on the connection).
  com::TComPtr<com::IDispatch> Dispatch() const;

 private:
  friend class TConnection;
  friend TObject AsObject(const com::VARIANT& value);
  explicit TObject(com::TComPtr<com::IDispatch> handle);

  struct TNames;
  com::TComPtr<com::IDispatch> FHandle;      // a TRemoteHandle
  std::shared_ptr<TClientSession> FSession;  // keeps the connection while the object is held
  std::shared_ptr<TNames> FNames;            // dispatch ids already asked for
};

// The object a VT_DISPATCH value returned by the server stands for. Raises
// EError when the value holds no object of a connection.
TObject AsObject(const com::VARIANT& value);

class TConnection {
 public:
  // Connects to host (a name or a dotted address) and port; raises the
  // socket layer's error when it cannot.
  TConnection(const std::string& host, std::uint16_t port, TConnectOptions options = {});
  ~TConnection();
  TConnection(TConnection&&) noexcept;
  TConnection& operator=(TConnection&&) noexcept;

  // Creates an object by ProgID ("pBrelSrvr.operationLayer") or class id
  // text ("{…}").
  TObject Create(std::string_view progIdOrClassId);
  // The servers the server offers: the registry's server list (0x10) and
  // the application servers (0x12); empty when there are none.
  std::vector<std::string> ServerList();
  std::vector<std::string> AppServerList();

  // Answers the calls the server makes into the client's objects while no
  // request of this connection waits (a server object calling back later),
  // until none has arrived for `within` (zero: only those already here).
  // Returns how many were answered.
  int ServeRequests(std::chrono::milliseconds within);

  bool Connected() const;
  // Closes the connection; objects made on it fail from now on.
  void Close();

 private:
  std::shared_ptr<TClientSession> FSession;
};

}  // namespace ss::client
