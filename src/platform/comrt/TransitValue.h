// Values on their way from one apartment to another. A value crossing
// threads is first made self-contained (CopyForTransit: by-reference values
// read through, arrays copied), then every interface pointer in it is turned
// into a proxy in the sending apartment (MarshalValue) and back into the
// object itself when it reaches the object's own apartment (UnmarshalValue).
//
// Interface pointers are found in VT_DISPATCH and VT_UNKNOWN values and in
// arrays of VT_DISPATCH, VT_UNKNOWN and VT_VARIANT elements, nested up to
// kMaxTransitDepth levels; deeper values are refused with E_INVALIDARG.
// All functions run on the calling thread and answer an HRESULT.
#pragma once

#include "platform/com/OleAuto.h"

namespace ss::com {

inline constexpr int kMaxTransitDepth = 64;

// dst (empty on entry) becomes a deep copy of src that refers to nothing
// outside itself.
HRESULT CopyForTransit(VARIANT& dst, const VARIANT& src);
// The same in place, for a value that is owned: by-reference parts (the value
// itself, elements of arrays of variants) are replaced by what they refer to.
HRESULT MakeSelfContained(VARIANT& value);
// Sending side, in the calling thread's apartment: objects of this apartment
// become proxies (CO_E_NOTINITIALIZED when there is an object to send but no
// apartment). Proxies stay as they are.
HRESULT MarshalValue(VARIANT& value);
// Receiving side: proxies of objects of the calling thread's apartment become
// the objects themselves.
HRESULT UnmarshalValue(VARIANT& value);

// The by-reference base types a marshalled call can carry.
bool IsTransitByRefType(VARTYPE baseType);

}  // namespace ss::com
