// Type information for dual interfaces, described in code: an interface's
// members (names, dispatch ids, parameter types, by-reference and
// [out, retval] parameters) and how to call each one. From it come
// GetIDsOfNames (names matched without regard to case) and Invoke: arguments
// in the platform's order (last argument first, named ones first in the
// record), coerced to each parameter's type, by-reference arguments written
// back, the retval delivered as the result, and a failing method turned into
// DISP_E_EXCEPTION with the exception record filled from its error
// information.
//
// A TTypeInfo is immutable once built and may be used from any thread; it is
// reference counted (ITypeInfo) and usually held for the life of the process.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/comrt/ComObject.h"
#include "platform/com/Variant.h"

namespace ss::com {

enum class TParamKind : BYTE { In, Out, InOut, RetVal };

struct TParamInfo {
  std::u16string Name;
  VARTYPE Type = VT_VARIANT;  // the value's type (VT_I4, VT_BSTR, VT_VARIANT, VT_ARRAY | VT_VARIANT, ...)
  TParamKind Kind = TParamKind::In;
  bool Optional = false;  // [optional] VARIANT: a missing argument arrives as VT_ERROR DISP_E_PARAMNOTFOUND
  TVariant Default;       // [defaultvalue]: used for a missing argument unless Empty
};

inline TParamInfo In(std::u16string name, VARTYPE type) { return {std::move(name), type, TParamKind::In, false, {}}; }
inline TParamInfo InOut(std::u16string name, VARTYPE type) { return {std::move(name), type, TParamKind::InOut, false, {}}; }
inline TParamInfo Out(std::u16string name, VARTYPE type) { return {std::move(name), type, TParamKind::Out, false, {}}; }
inline TParamInfo RetVal(std::u16string name, VARTYPE type) { return {std::move(name), type, TParamKind::RetVal, false, {}}; }
inline TParamInfo OptionalIn(std::u16string name) { return {std::move(name), VT_VARIANT, TParamKind::In, true, {}}; }
inline TParamInfo DefaultIn(std::u16string name, VARTYPE type, TVariant value) {
  return {std::move(name), type, TParamKind::In, false, std::move(value)};
}

enum class TMemberKind : WORD {
  Method = DISPATCH_METHOD,
  PropertyGet = DISPATCH_PROPERTYGET,
  PropertyPut = DISPATCH_PROPERTYPUT,
  PropertyPutRef = DISPATCH_PROPERTYPUTREF,
};

// Calls a member's implementation. object is the interface the type
// information describes; args holds one VARIANT per parameter in declaration
// order: for In parameters a value of the parameter's type that the method
// must not free, for the others a VT_BYREF pointer to storage of that type.
using TMemberThunk = HRESULT (*)(void* object, VARIANT* args);

struct TMemberInfo {
  std::u16string Name;
  DISPID DispId = 0;
  TMemberKind Kind = TMemberKind::Method;
  std::vector<TParamInfo> Params;
  TMemberThunk Thunk = nullptr;
};

class TTypeInfo final : public TComObject<ITypeInfo> {
 public:
  TTypeInfo(std::u16string name, const IID& iid, std::vector<TMemberInfo> members);

  const std::u16string& Name() const noexcept { return FName; }
  const IID& InterfaceId() const noexcept { return FIid; }
  const std::vector<TMemberInfo>& Members() const noexcept { return FMembers; }

  // IDispatch::GetIDsOfNames: rgszNames[0] names a member, the others its
  // parameters (their dispatch ids are their positions from 0).
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) const;
  // IDispatch::Invoke on object (the described interface).
  HRESULT Invoke(void* object, DISPID dispIdMember, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) const;

 private:
  const TMemberInfo* FindMember(DISPID id, WORD flags) const;

  std::u16string FName;
  IID FIid;
  std::vector<TMemberInfo> FMembers;
};

// Bytes a value of type vt takes where a parameter of that type is stored (0
// for types a parameter cannot have).
std::size_t ParamStorageSize(VARTYPE vt);

namespace detail {

template <class T>
struct TMemberTraits;
template <class C, class... A>
struct TMemberTraits<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr std::size_t Arity = sizeof...(A);
};

template <class T>
T ArgFrom(VARIANT& v) {
  if constexpr (std::is_same_v<T, VARIANT>) {
    return v;
  } else if constexpr (std::is_same_v<T, DECIMAL>) {
    return v.decVal;
  } else {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(v.llVal), "unsupported parameter type");
    T value;
    std::memcpy(&value, &v.llVal, sizeof(T));  // values and by-reference pointers both start here
    return value;
  }
}

template <class TIface, auto Fn, std::size_t... I>
HRESULT CallWith(void* object, [[maybe_unused]] VARIANT* args, std::index_sequence<I...>) {
  using Traits = TMemberTraits<decltype(Fn)>;
  auto* self = static_cast<typename Traits::Class*>(static_cast<TIface*>(object));
  return (self->*Fn)(ArgFrom<std::tuple_element_t<I, typename Traits::Args>>(args[I])...);
}

template <class TIface, auto Fn>
HRESULT MemberThunk(void* object, VARIANT* args) {
  return CallWith<TIface, Fn>(object, args, std::make_index_sequence<TMemberTraits<decltype(Fn)>::Arity>{});
}

// Sizes of the C++ parameters: the value's for In, the pointee's for the others.
template <class T>
constexpr std::size_t ParamSize(bool byReference) {
  if constexpr (std::is_pointer_v<T>) {
    return byReference ? sizeof(std::remove_pointer_t<T>) : sizeof(T);
  } else {
    return byReference ? 0 : sizeof(T);
  }
}
template <class Tuple, std::size_t... I>
std::vector<std::pair<std::size_t, std::size_t>> ParamSizes(std::index_sequence<I...>) {
  return {{ParamSize<std::tuple_element_t<I, Tuple>>(false), ParamSize<std::tuple_element_t<I, Tuple>>(true)}...};
}

// Raises std::logic_error when the description is malformed or, with
// cppSizes, does not fit the C++ member's parameters.
void CheckMember(const TMemberInfo& member, const std::vector<std::pair<std::size_t, std::size_t>>* cppSizes);

}  // namespace detail

// Describes interface TIface (the class whose pointer Invoke receives).
// Members are member functions of TIface, of a base of it, or of a class
// derived from it.
template <class TIface>
class TTypeInfoBuilder {
 public:
  TTypeInfoBuilder(std::u16string name, const IID& iid) : FName(std::move(name)), FIid(iid) {}

  template <auto Fn>
  TTypeInfoBuilder& Method(std::u16string name, DISPID id, std::vector<TParamInfo> params = {}) {
    return Add<Fn>(std::move(name), id, TMemberKind::Method, std::move(params));
  }
  template <auto Fn>
  TTypeInfoBuilder& PropertyGet(std::u16string name, DISPID id, std::vector<TParamInfo> params) {
    return Add<Fn>(std::move(name), id, TMemberKind::PropertyGet, std::move(params));
  }
  template <auto Fn>
  TTypeInfoBuilder& PropertyPut(std::u16string name, DISPID id, std::vector<TParamInfo> params) {
    return Add<Fn>(std::move(name), id, TMemberKind::PropertyPut, std::move(params));
  }
  template <auto Fn>
  TTypeInfoBuilder& PropertyPutRef(std::u16string name, DISPID id, std::vector<TParamInfo> params) {
    return Add<Fn>(std::move(name), id, TMemberKind::PropertyPutRef, std::move(params));
  }
  // A member with a hand-written thunk.
  TTypeInfoBuilder& Member(TMemberInfo member) {
    detail::CheckMember(member, nullptr);
    FMembers.push_back(std::move(member));
    return *this;
  }

  TComPtr<TTypeInfo> Build() { return MakeComObject<TTypeInfo>(FName, FIid, std::move(FMembers)); }

 private:
  template <auto Fn>
  TTypeInfoBuilder& Add(std::u16string name, DISPID id, TMemberKind kind, std::vector<TParamInfo> params) {
    using Traits = detail::TMemberTraits<decltype(Fn)>;
    TMemberInfo member{std::move(name), id, kind, std::move(params), &detail::MemberThunk<TIface, Fn>};
    const auto sizes = detail::ParamSizes<typename Traits::Args>(std::make_index_sequence<Traits::Arity>{});
    detail::CheckMember(member, &sizes);
    FMembers.push_back(std::move(member));
    return *this;
  }

  std::u16string FName;
  IID FIid;
  std::vector<TMemberInfo> FMembers;
};

}  // namespace ss::com
