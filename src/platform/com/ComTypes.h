// Basic Automation scalar types and GUID (HRESULT and its codes: platform/base/HResult.h).
//
// These are the plain C types that the object runtime, the wire codec and
// outside modules (data interceptors) share. Their sizes and layouts are fixed:
// a structure declared here may cross a shared-library boundary.
// Everything here is a value type; any thread may use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/HResult.h"

namespace ss::com {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using CHAR = std::int8_t;
using FLOAT = float;
using DOUBLE = double;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;  // length-prefixed, see OleAuto.h
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using DATE = double;  // days since 30 December 1899; fraction = local time of day

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a signed 64-bit count of 1/10000 units.
struct CY {
  LONGLONG int64;
};

// 96-bit scaled integer; the same 16 bytes as a VARIANT's head.
struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};
static_assert(sizeof(DECIMAL) == 16);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case).
// Returns CO_E_CLASSSTRING for any other text.
HRESULT GuidFromString(std::string_view text, GUID& out);
HRESULT GuidFromString(std::u16string_view text, GUID& out);
// Braced upper-case text, e.g. "{CA6564C2-4683-11D1-88D4-00A0248E5091}".
std::string GuidToString(const GUID& guid);
std::u16string GuidToU16String(const GUID& guid);
// Compile-time friendly literal: MakeGuid("CA6564C2-4683-11D1-88D4-00A0248E5091")
// (no braces). Throws std::invalid_argument on bad text.
GUID MakeGuid(std::string_view text);

struct GuidHash {
  std::size_t operator()(const GUID& g) const noexcept;
};


}  // namespace ss::com
