// Variant type facts: validity, element and scalar sizes, readable names.
#include "platform/com/VarTypes.h"

#include <cstdio>

namespace ss::com {
namespace detail {

// Element types form two runs, VT_I2 through VT_UNKNOWN and VT_I1 through VT_UI8, so VT_DECIMAL,
// VT_INT and VT_UINT are rejected here even though a VARIANT may hold them.
bool IsArrayElementType(VARTYPE base) {
  return (base >= VT_I2 && base <= VT_UNKNOWN) || (base >= VT_I1 && base <= VT_UI8);
}

bool IsValidVariantType(VARTYPE vt) {
  // Any bit outside the base type, VT_ARRAY and VT_BYREF makes the type invalid; an array, by
  // reference or not, is judged by its element type alone.
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_ARRAY) return IsArrayElementType(base);
  const bool byRef = (vt & VT_BYREF) != 0;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return !byRef;
    case VT_VARIANT:
      return byRef;  // a variant holds another only by reference
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

UINT ScalarSize(VARTYPE base) {
  switch (base) {
    case VT_I1: case VT_UI1:
      return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
      return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8:
      return 8;
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

}  // namespace detail

// Takes a bare type: with VT_ARRAY set it is not an element type and gives 0; strings and
// interfaces are stored as pointers, variants whole.
UINT VarTypeElementSize(VARTYPE vt) {
  if (!detail::IsArrayElementType(vt)) return 0;
  switch (vt) {
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return detail::ScalarSize(vt);
  }
}

std::string VarTypeName(VARTYPE vt) {
  static const char* const kNames[] = {
      "Empty",  "Null",    "Smallint", "Integer",  "Single",   "Double",   "Currency", "Date",
      "OleStr", "Dispatch", "Error",   "Boolean",  "Variant",  "Unknown",  "Decimal",  nullptr,
      "ShortInt", "Byte",  "Word",     "LongWord", "Int64",    "UInt64",   "Int",      "UInt",
  };
  const VARTYPE base = vt & VT_TYPEMASK;
  std::string name;
  // Slot 15 and bases past VT_UINT have no name and print as hex, e.g. base 15 gives "$000F";
  // VT_BYREF is ignored and VT_ARRAY | VT_I4 gives "Array Integer".
  if (base < sizeof kNames / sizeof kNames[0] && kNames[base] != nullptr) {
    name = kNames[base];
  } else {
    // The base is at most 0xFFF, so '$', four hex digits and the terminator fit.
    char hex[8];
    std::snprintf(hex, sizeof hex, "$%04X", static_cast<unsigned>(base));
    name = hex;
  }
  return (vt & VT_ARRAY) ? "Array " + name : name;
}

}  // namespace ss::com
