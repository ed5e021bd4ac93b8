// What the value encoding knows about each variant base type: how many raw
// bytes follow the type word, which element types travel as one packed
// block, which element types an array may have. Constant; any thread.
#pragma once

#include <cstdint>

#include "platform/com/OleAuto.h"

namespace ss::protocol {

// Type word bits the encoding uses (low 16 bits of the word).
inline constexpr com::VARTYPE kBaseTypeMask = com::VT_TYPEMASK;  // 0x0FFF
inline constexpr com::VARTYPE kArrayFlag = com::VT_ARRAY;        // 0x2000
inline constexpr com::VARTYPE kByRefFlag = com::VT_BYREF;        // 0x4000
// The other two bits of a 16-bit variant type never travel.
inline constexpr com::VARTYPE kForeignTypeBits = 0x9000;

// Base types 0 .. 19 have an entry; 20 and above cannot travel.
inline constexpr com::VARTYPE kBaseTypeCount = 20;

// Bytes after the type word for the kinds that carry raw bytes, by base
// type (strings, object references and variants have layouts of their own).
inline constexpr std::uint8_t kValueSizes[kBaseTypeCount] = {
    0,  // VT_EMPTY
    0,  // VT_NULL
    2,  // VT_I2
    4,  // VT_I4
    4,  // VT_R4
    8,  // VT_R8
    8,  // VT_CY
    8,  // VT_DATE
    0,  // VT_BSTR      (count and UTF-16 text)
    0,  // VT_DISPATCH  (object id)
    4,  // VT_ERROR
    2,  // VT_BOOL
    0,  // VT_VARIANT   (a complete value)
    0,  // VT_UNKNOWN   (not transferable)
    0,  // VT_DECIMAL   (type word alone)
    0,  // 15           (type word alone)
    1,  // VT_I1
    1,  // VT_UI1
    2,  // VT_UI2
    4,  // VT_UI4
};

// Arrays of these travel as one raw block of the array's storage.
constexpr bool IsPackedElementType(com::VARTYPE t) noexcept {
  switch (t) {
    case com::VT_I2: case com::VT_I4: case com::VT_R4: case com::VT_R8: case com::VT_CY:
    case com::VT_DATE: case com::VT_BOOL: case com::VT_I1: case com::VT_UI1: case com::VT_UI2:
    case com::VT_UI4:
      return true;
    default:
      return false;
  }
}

// Element types an array on the wire may have: 2 to 13 and 16 to 19.
constexpr bool IsValidArrayElementType(com::VARTYPE t) noexcept {
  return (t >= com::VT_I2 && t <= com::VT_UNKNOWN) || (t >= com::VT_I1 && t <= com::VT_UI4);
}

}  // namespace ss::protocol
