// How the C++ types of a server class's methods travel as automation values.
//
//   C++ type                     value on the wire       notes
//   bool                         VT_BOOL
//   std::uint8_t                 VT_UI1
//   std::int16_t                 VT_I2
//   std::int32_t                 VT_I4
//   float, double                VT_R4, VT_R8
//   ss::kit::TCurrency           VT_CY                   a count of 1/10000 units
//   ss::kit::TDate               VT_DATE                 days since 30 December 1899
//   std::u16string, std::string  VT_BSTR                 std::string is UTF-8
//   ss::kit::TVariant            any value               arrays and objects included
//   std::vector<X>               array of X              X any type above but TVariant: array of
//                                                        that type; TVariant: array of variants
//   ss::kit::TCallback           VT_DISPATCH             an object the client passed
//
// A parameter taken by value or const reference is an input; one taken by
// non-const reference is passed in and its new value goes back to the
// caller. A value that does not convert fails the call with "Type mismatch."
// before the method runs. Plain value types; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"
#include "platform/text/Text.h"
#include "socketserver/kit/Callback.h"

namespace ss::kit {

using com::TVariant;

struct TCurrency {
  std::int64_t TenThousandths = 0;
  friend bool operator==(const TCurrency&, const TCurrency&) = default;
};

struct TDate {
  double Days = 0;
  friend bool operator==(const TDate&, const TDate&) = default;
};

namespace detail {

// Raises the error a value that does not fit its parameter gets.
[[noreturn]] void TypeMismatch();

// The plain value v stands for: by-reference variants followed, a
// by-reference scalar read through. Raises TypeMismatch when it cannot.
TVariant Plain(const com::VARIANT& v);

// One traits class per supported type: its value type (Vt, what the type
// information declares), how to read it from the storage of a value of that
// type (a VARIANT for VT_VARIANT, else the value's own bytes) and how to
// store it there, freeing what the storage held.
template <class T>
struct TValue;

template <class T, com::VARTYPE kVt, class TNative = T>
struct TScalarValue {
  static constexpr com::VARTYPE Vt = kVt;
  static T Read(const void* storage) {
    TNative native;
    std::memcpy(&native, storage, sizeof native);
    return static_cast<T>(native);
  }
  static void Store(void* storage, const T& value) {
    const TNative native = static_cast<TNative>(value);
    std::memcpy(storage, &native, sizeof native);
  }
  static TVariant ToVariant(const T& value) {
    TVariant v;
    v.vt = Vt;
    Store(&v.llVal, value);
    return v;
  }
  static T FromVariant(const TVariant& value) {
    const TVariant plain = Plain(value);
    if (plain.vt == Vt) return Read(&plain.llVal);
    com::VARIANT converted;
    com::VariantInit(&converted);
    if (com::FAILED(com::VariantChangeType(&converted, &plain, 0, Vt))) TypeMismatch();
    const T result = Read(&converted.llVal);
    com::VariantClear(&converted);
    return result;
  }
};

template <> struct TValue<std::uint8_t> : TScalarValue<std::uint8_t, com::VT_UI1> {};
template <> struct TValue<std::int16_t> : TScalarValue<std::int16_t, com::VT_I2> {};
template <> struct TValue<std::int32_t> : TScalarValue<std::int32_t, com::VT_I4> {};
template <> struct TValue<float> : TScalarValue<float, com::VT_R4> {};
template <> struct TValue<double> : TScalarValue<double, com::VT_R8> {};

template <>
struct TValue<bool> : TScalarValue<bool, com::VT_BOOL, com::VARIANT_BOOL> {
  static bool Read(const void* storage) { return TScalarValue::Read(storage); }
  static void Store(void* storage, bool value) {
    const com::VARIANT_BOOL native = value ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    std::memcpy(storage, &native, sizeof native);
  }
  static TVariant ToVariant(bool value) { return TVariant(value); }
};

template <>
struct TValue<TCurrency> {
  static constexpr com::VARTYPE Vt = com::VT_CY;
  static TCurrency Read(const void* storage) {
    TCurrency value;
    std::memcpy(&value.TenThousandths, storage, sizeof value.TenThousandths);
    return value;
  }
  static void Store(void* storage, const TCurrency& value) {
    std::memcpy(storage, &value.TenThousandths, sizeof value.TenThousandths);
  }
  static TVariant ToVariant(const TCurrency& value) {
    TVariant v;
    v.vt = Vt;
    Store(&v.llVal, value);
    return v;
  }
  static TCurrency FromVariant(const TVariant& value) {
    const TVariant converted = Plain(value).ChangeType(Vt);
    return Read(&converted.llVal);
  }
};

template <>
struct TValue<TDate> {
  static constexpr com::VARTYPE Vt = com::VT_DATE;
  static TDate Read(const void* storage) {
    TDate value;
    std::memcpy(&value.Days, storage, sizeof value.Days);
    return value;
  }
  static void Store(void* storage, const TDate& value) { std::memcpy(storage, &value.Days, sizeof value.Days); }
  static TVariant ToVariant(const TDate& value) {
    TVariant v;
    v.vt = Vt;
    Store(&v.llVal, value);
    return v;
  }
  static TDate FromVariant(const TVariant& value) {
    const TVariant converted = Plain(value).ChangeType(Vt);
    return Read(&converted.llVal);
  }
};

template <>
struct TValue<std::u16string> {
  static constexpr com::VARTYPE Vt = com::VT_BSTR;
  static std::u16string Read(const void* storage) {
    com::BSTR text;
    std::memcpy(&text, storage, sizeof text);
    return text == nullptr ? std::u16string() : std::u16string(text, com::SysStringLen(text));
  }
  static void Store(void* storage, const std::u16string& value) {
    com::BSTR old;
    std::memcpy(&old, storage, sizeof old);
    com::BSTR fresh = com::SysAllocStringLen(value.data(), static_cast<com::UINT>(value.size()));
    if (fresh == nullptr) throw EOleSysError(com::E_OUTOFMEMORY);
    com::SysFreeString(old);
    std::memcpy(storage, &fresh, sizeof fresh);
  }
  static TVariant ToVariant(const std::u16string& value) { return TVariant(std::u16string_view(value)); }
  static std::u16string FromVariant(const TVariant& value) { return Plain(value).ChangeType(Vt).ToU16String(); }
};

template <>
struct TValue<std::string> {
  static constexpr com::VARTYPE Vt = com::VT_BSTR;
  static std::string Read(const void* storage) { return text::Utf16ToUtf8(TValue<std::u16string>::Read(storage)); }
  static void Store(void* storage, const std::string& value) {
    TValue<std::u16string>::Store(storage, text::Utf8ToUtf16(value));
  }
  static TVariant ToVariant(const std::string& value) { return TVariant::FromUtf8(value); }
  static std::string FromVariant(const TVariant& value) { return Plain(value).ChangeType(Vt).ToUtf8(); }
};

template <>
struct TValue<TVariant> {
  static constexpr com::VARTYPE Vt = com::VT_VARIANT;
  static TVariant Read(const void* storage) { return Plain(*static_cast<const com::VARIANT*>(storage)); }
  static void Store(void* storage, const TVariant& value) {
    TVariant copy(value);
    auto* target = static_cast<com::VARIANT*>(storage);
    com::VariantClear(target);
    *target = copy.Detach();
  }
  static TVariant ToVariant(const TVariant& value) { return value; }
  static TVariant FromVariant(const TVariant& value) { return Plain(value); }
};

template <>
struct TValue<TCallback> {
  static constexpr com::VARTYPE Vt = com::VT_DISPATCH;
  static TCallback Read(const void* storage) {
    com::IDispatch* object;
    std::memcpy(&object, storage, sizeof object);
    return TCallback(object);
  }
  static void Store(void* storage, const TCallback& value) {
    com::IDispatch* old;
    std::memcpy(&old, storage, sizeof old);
    com::IDispatch* fresh = value.Object();
    if (fresh != nullptr) fresh->AddRef();
    if (old != nullptr) old->Release();
    std::memcpy(storage, &fresh, sizeof fresh);
  }
  static TVariant ToVariant(const TCallback& value) { return TVariant(value.Object()); }
  static TCallback FromVariant(const TVariant& value) {
    const TVariant plain = Plain(value);
    if (plain.vt == com::VT_EMPTY || plain.vt == com::VT_NULL) return TCallback();
    if (plain.vt != com::VT_DISPATCH) TypeMismatch();
    return TCallback(plain.pdispVal);
  }
};

// The elements of a one-dimensional array value (any lower bound), each as a
// variant; raises TypeMismatch for anything else.
std::vector<TVariant> ArrayElements(const TVariant& value);
// A one-dimensional array from 0 of element type vt holding the values
// (each converted to vt).
TVariant MakeArray(com::VARTYPE vt, const std::vector<TVariant>& values);

template <class TElement>
struct TValue<std::vector<TElement>> {
  static constexpr com::VARTYPE Vt = com::VT_VARIANT;
  static std::vector<TElement> Read(const void* storage) {
    return FromVariant(TVariant(*static_cast<const com::VARIANT*>(storage)));
  }
  static void Store(void* storage, const std::vector<TElement>& value) {
    TValue<TVariant>::Store(storage, ToVariant(value));
  }
  static TVariant ToVariant(const std::vector<TElement>& value) {
    std::vector<TVariant> items;
    items.reserve(value.size());
    for (const TElement& item : value) items.push_back(TValue<TElement>::ToVariant(item));
    return MakeArray(TValue<TElement>::Vt, items);
  }
  static std::vector<TElement> FromVariant(const TVariant& value) {
    std::vector<TElement> result;
    for (const TVariant& item : ArrayElements(value)) result.push_back(TValue<TElement>::FromVariant(item));
    return result;
  }
};

}  // namespace detail

// A value of any type listed above as a variant (for arrays of variants).
template <class T>
TVariant ToVariant(const T& value) {
  return detail::TValue<T>::ToVariant(value);
}

template <class... TArgs>
TVariant TCallback::Call(std::string_view method, const TArgs&... args) const {
  std::vector<TVariant> values;
  values.reserve(sizeof...(TArgs));
  (values.push_back(detail::TValue<std::decay_t<TArgs>>::ToVariant(args)), ...);
  return Invoke(method, com::DISPATCH_METHOD, std::move(values));
}

}  // namespace ss::kit
