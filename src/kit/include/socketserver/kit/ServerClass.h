// Writing a class that clients create and call over a socket connection.
//
//   class TOrderBook : public ss::kit::TServerObject<TOrderBook> {
//    public:
//     static ss::kit::TClassInfo Class() {
//       return {"Samples.OrderBook", "{8C7C1E52-...}", "In-memory order book"};
//     }
//     static void Describe(ss::kit::TMembers<TOrderBook>& members) {
//       members.Method<&TOrderBook::Place>(1, "Place", {"side", "price", "quantity"});
//       members.Property<&TOrderBook::Symbol, &TOrderBook::SetSymbol>(2, "Symbol");
//     }
//     std::int32_t Place(const std::string& side, double price, std::int32_t quantity);
//     std::string Symbol();
//     void SetSymbol(const std::string& symbol);
//   };
//
// Members are ordinary member functions; Values.h lists the parameter and
// result types. Each gets a dispatch id (a client may ask for it once by
// name and then call by number; names match without regard to case) and,
// optionally, parameter names for named arguments. A method that throws
// fails the call: the client receives an exception record with the
// exception's message as description (EOleSysError and EMethodError carry
// their own code, any other exception E_FAIL) and the ProgID as source.
//
// Library.h turns the classes into a library the server loads.
//
// Threads: an object is made on the thread of the client connection that
// creates it and every call of that client arrives on that thread, one at a
// time, so the object's own fields need no lock. Objects of other clients
// run on other threads at the same time: state shared between objects
// (statics, globals) needs its own lock. Lifetime: reference counted; the
// object is destroyed when the client releases it or disconnects.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/comrt/ComObject.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/TypeInfo.h"
#include "socketserver/kit/Values.h"

namespace ss::kit {

// How the server may call a class's objects; written as the class's
// threading model. Apartment: one thread per object (the connection's), the
// safe choice. Both: the object also tolerates calls from any thread.
enum class TThreading { Apartment, Both };

struct TClassInfo {
  std::string ProgId;        // "Library.Class"; how clients name the class
  std::string ClassId;       // braced GUID text, unique to this class
  std::string Description;   // shown in registration listings
  TThreading Threading = TThreading::Apartment;
  bool SocketAccess = true;  // registered for creation over socket connections
};

// An error with a code of its own for the client's exception record.
class EMethodError : public EOleSysError {
 public:
  explicit EMethodError(const std::string& message, com::HRESULT code = com::E_FAIL) : EOleSysError(message, code) {}
};

namespace detail {

std::atomic<long>& LibraryObjects() noexcept;

// Counts itself among the library's live objects (for unloading).
class TLibraryObject {
 public:
  TLibraryObject() noexcept { ++LibraryObjects(); }
  ~TLibraryObject() { --LibraryObjects(); }
  TLibraryObject(const TLibraryObject&) = delete;
  TLibraryObject& operator=(const TLibraryObject&) = delete;
};

// The failure of a member whose implementation threw: leaves the error
// record (source progId) and returns the code.
com::HRESULT MemberFailure(std::exception_ptr error, const std::u16string& progId, const com::IID& iid) noexcept;

template <class T>
struct TMemberTraits;
template <class C, class R, class... A>
struct TMemberTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct TMemberTraits<R (C::*)(A...) const> : TMemberTraits<R (C::*)(A...)> {};

template <class A>
using TBare = std::remove_cvref_t<A>;
template <class A>
inline constexpr bool kIsInOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

// The storage of argument slot (the value itself for an input, the pointee
// of a by-reference slot otherwise).
inline void* SlotStorage(com::VARIANT& slot) {
  if (slot.vt & com::VT_BYREF) return slot.byref;
  if (slot.vt == com::VT_VARIANT) return &slot;
  return &slot.llVal;
}

template <class A>
com::TParamInfo ParamOf(std::u16string name) {
  const com::VARTYPE vt = TValue<TBare<A>>::Vt;
  return kIsInOut<A> ? com::InOut(std::move(name), vt) : com::In(std::move(name), vt);
}

template <class A>
TBare<A> ReadArg(com::VARIANT& slot) {
  // An input declared VT_VARIANT arrives as the caller gave it (perhaps by
  // reference); FromVariant reads through.
  if (TValue<TBare<A>>::Vt == com::VT_VARIANT && !kIsInOut<A>) return TValue<TBare<A>>::FromVariant(TVariant(slot));
  return TValue<TBare<A>>::Read(SlotStorage(slot));
}

template <class T, auto Fn, std::size_t... I>
void CallMember(T& self, com::VARIANT* args, std::index_sequence<I...>) {
  using Traits = TMemberTraits<decltype(Fn)>;
  using Args = typename Traits::Args;
  std::tuple<TBare<std::tuple_element_t<I, Args>>...> values{ReadArg<std::tuple_element_t<I, Args>>(args[I])...};
  if constexpr (std::is_void_v<typename Traits::Result>) {
    (self.*Fn)(std::get<I>(values)...);
  } else {
    auto result = (self.*Fn)(std::get<I>(values)...);
    TValue<TBare<typename Traits::Result>>::Store(args[sizeof...(I)].byref, result);
  }
  // Arguments passed by reference take their new values.
  ((kIsInOut<std::tuple_element_t<I, Args>>
        ? TValue<TBare<std::tuple_element_t<I, Args>>>::Store(args[I].byref, std::get<I>(values))
        : void()),
   ...);
}

template <class T, auto Fn>
com::HRESULT MemberThunk(void* object, com::VARIANT* args) {
  T& self = *static_cast<T*>(object);
  try {
    using Args = typename TMemberTraits<decltype(Fn)>::Args;
    CallMember<T, Fn>(self, args, std::make_index_sequence<std::tuple_size_v<Args>>{});
    return com::S_OK;
  } catch (...) {
    return MemberFailure(std::current_exception(), T::ClassProgId(), T::ClassIid());
  }
}

template <class T, auto Fn, std::size_t... I>
std::vector<com::TParamInfo> ParamsOf(const std::vector<std::u16string>& names, std::index_sequence<I...>) {
  using Traits = TMemberTraits<decltype(Fn)>;
  std::vector<com::TParamInfo> params{ParamOf<std::tuple_element_t<I, typename Traits::Args>>(names[I])...};
  if constexpr (!std::is_void_v<typename Traits::Result>) {
    params.push_back(com::RetVal(u"result", TValue<TBare<typename Traits::Result>>::Vt));
  }
  return params;
}

}  // namespace detail

// The member table of class T, filled by T::Describe.
template <class T>
class TMembers {
 public:
  // A method; names: its parameters' names (all or none).
  template <auto Fn>
  TMembers& Method(com::DISPID id, const std::string& name, std::initializer_list<const char*> names = {}) {
    return Add<Fn>(id, name, com::TMemberKind::Method, names);
  }
  // A property read by Get and, when given, written by Set (one parameter).
  template <auto Get, auto Set = nullptr>
  TMembers& Property(com::DISPID id, const std::string& name) {
    Add<Get>(id, name, com::TMemberKind::PropertyGet, {});
    if constexpr (Set != nullptr) Add<Set>(id, name, com::TMemberKind::PropertyPut, {"value"});
    return *this;
  }

  std::vector<com::TMemberInfo> Take() { return std::move(FMembers); }

 private:
  template <auto Fn>
  TMembers& Add(com::DISPID id, const std::string& name, com::TMemberKind kind,
                std::initializer_list<const char*> names) {
    using Args = typename detail::TMemberTraits<decltype(Fn)>::Args;
    constexpr std::size_t arity = std::tuple_size_v<Args>;
    if (names.size() != 0 && names.size() != arity) {
      throw std::logic_error(name + ": " + std::to_string(names.size()) + " parameter names for " +
                             std::to_string(arity) + " parameters");
    }
    std::vector<std::u16string> paramNames;
    for (const char* n : names) paramNames.push_back(text::Utf8ToUtf16(n));
    for (std::size_t k = paramNames.size(); k < arity; ++k) paramNames.push_back(u"arg" + text::Utf8ToUtf16(std::to_string(k + 1)));
    com::TMemberInfo member{text::Utf8ToUtf16(name), id, kind,
                            detail::ParamsOf<T, Fn>(paramNames, std::make_index_sequence<arity>{}),
                            &detail::MemberThunk<T, Fn>};
    com::detail::CheckMember(member, nullptr);
    RefuseClash(member);
    FMembers.push_back(std::move(member));
    return *this;
  }

  // One dispatch id and one name per member; only a property's reading and
  // writing function share them. A clash would leave one of them unreachable.
  void RefuseClash(const com::TMemberInfo& added) const {
    const auto isProperty = [](com::TMemberKind kind) { return kind != com::TMemberKind::Method; };
    const std::string name = text::Utf16ToUtf8(added.Name);
    for (const com::TMemberInfo& other : FMembers) {
      const bool sameId = other.DispId == added.DispId;
      const bool sameName = text::EqualsNoCase(other.Name, added.Name);
      if (!sameId && !sameName) continue;
      if (sameId && !sameName) {
        throw std::logic_error(name + ": dispatch id " + std::to_string(added.DispId) + " is taken by " +
                               text::Utf16ToUtf8(other.Name));
      }
      if (!sameId) {
        throw std::logic_error(name + ": the name is taken by dispatch id " + std::to_string(other.DispId));
      }
      if (other.Kind == added.Kind || !isProperty(other.Kind) || !isProperty(added.Kind)) {
        throw std::logic_error(name + ": dispatch id " + std::to_string(added.DispId) + " is described twice");
      }
    }
  }

  std::vector<com::TMemberInfo> FMembers;
};

// The base of a server class T: T provides
//   static TClassInfo Class();
//   static void Describe(TMembers<T>&);
// and a default constructor.
template <class T>
class TServerObject : public com::TComObject<com::IDispatch>, private detail::TLibraryObject {
 public:
  com::HRESULT GetTypeInfoCount(com::UINT* count) override {
    if (count == nullptr) return com::E_POINTER;
    *count = 1;
    return com::S_OK;
  }
  com::HRESULT GetTypeInfo(com::UINT index, com::LCID, com::ITypeInfo** info) override {
    if (info == nullptr) return com::E_POINTER;
    *info = nullptr;
    if (index != 0) return com::DISP_E_BADINDEX;
    com::TTypeInfo& type = TypeInfo();
    type.AddRef();
    *info = &type;
    return com::S_OK;
  }
  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID,
                             com::DISPID* ids) override {
    if (riid != com::IID_NULL) return com::DISP_E_UNKNOWNINTERFACE;
    return TypeInfo().GetIDsOfNames(names, count, ids);
  }
  com::HRESULT Invoke(com::DISPID id, com::REFIID riid, com::LCID, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* exception, com::UINT* argError) override {
    if (riid != com::IID_NULL) return com::DISP_E_UNKNOWNINTERFACE;
    return TypeInfo().Invoke(static_cast<T*>(this), id, flags, params, result, exception, argError);
  }

  // The class's registration facts, read once.
  static const TClassInfo& Info() {
    static const TClassInfo info = T::Class();
    return info;
  }
  static const std::u16string& ClassProgId() {
    static const std::u16string progId = text::Utf8ToUtf16(Info().ProgId);
    return progId;
  }
  static const com::IID& ClassIid() {
    static const com::IID iid = ParseClassId(Info());
    return iid;
  }
  // The type information built from T::Describe (once, for the process).
  static com::TTypeInfo& TypeInfo() {
    static const com::TComPtr<com::TTypeInfo> info = [] {
      TMembers<T> members;
      T::Describe(members);
      return com::MakeComObject<com::TTypeInfo>(ClassProgId(), ClassIid(), members.Take());
    }();
    return *info;
  }

 protected:
  TServerObject() = default;
  ~TServerObject() override = default;

 private:
  static com::IID ParseClassId(const TClassInfo& info) {
    com::IID iid{};
    if (com::FAILED(com::GuidFromString(info.ClassId, iid)))
      throw std::logic_error(info.ProgId + ": the class id \"" + info.ClassId + "\" is not a braced GUID");
    return iid;
  }
};

}  // namespace ss::kit
