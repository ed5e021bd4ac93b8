// Facts about variant types shared by the value library's own files: which
// types a VARIANT may hold, which may be array elements, the storage size of
// each. Internal to ss_platform_com; others use OleAuto.h.
#pragma once

#include "platform/com/OleAuto.h"

namespace ss::com::detail {

// The type may be the element type of a safe array (2 to 13, 16 to 21).
bool IsArrayElementType(VARTYPE base);
// vt (with its VT_ARRAY / VT_BYREF bits) is a type a VARIANT may hold.
bool IsValidVariantType(VARTYPE vt);
// Bytes of a scalar value of the base type as a VARIANT stores it (what a
// by-reference pointer points at); 0 for strings, interfaces, variants and
// types without plain storage.
UINT ScalarSize(VARTYPE base);

}  // namespace ss::com::detail
