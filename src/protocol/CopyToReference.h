// CopyToReference: stores a value that came back for a by-reference argument
// where the argument's record refers, the way a caller of IDispatch::Invoke
// expects to find it.
//
// The target is the variant a VT_VARIANT | VT_BYREF record refers to, or the
// record itself. Two kinds of target:
//   - a variant that owns its value (what a by-reference variant refers to):
//     it takes the value's type and a copy of it (arrays copied, objects with
//     a reference of their own); a string target keeps its string, which is
//     reallocated to the new text; what it held before is released;
//   - a typed by-reference record (VT_I4 | VT_BYREF, VT_BSTR | VT_BYREF, ...):
//     it keeps its type, so the caller's argument record never changes shape,
//     and the value, converted to that type, goes into the storage it refers
//     to (a string reallocated in place, an array or object replaced, a
//     scalar as its storage size). Empty and Null leave that storage as it
//     is. A value that does not convert raises the conversion's error and
//     changes nothing.
// A by-reference variant as the value stores what it refers to.
//
// Plain functions; the caller's thread, on storage the caller owns.
#pragma once

#include "platform/com/OleAuto.h"

namespace ss::protocol {

// Raises EVariantError (or EError) when the value cannot be stored; the
// target is then unchanged.
void CopyToReference(const com::VARIANT& value, com::VARIANT& target);

}  // namespace ss::protocol
