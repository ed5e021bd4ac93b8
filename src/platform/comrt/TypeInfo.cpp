/*
 * Implements dispatch on top of a member table. GetIDsOfNames maps a member name and its parameter
 * names to ids by case-insensitive search. Invoke picks a member by id and call flags, matches
 * each DISPPARAMS entry to a parameter, coerces or copies it into a frame of one VARIANT per
 * parameter, and calls the member's thunk. Storage for each parameter lives in a TParamFrame for
 * the length of the call, so frame slots may point into it. After a successful call, by-reference
 * arguments of other types are converted back and stored through, and the retval is moved to the
 * result; a failure fills EXCEPINFO from the thread's error record.
 */
#include "platform/comrt/TypeInfo.h"

#include <string>

#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/TransitValue.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

// The largest size_t serves as the marker for a parameter that no argument feeds.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// How many VT_BYREF | VT_VARIANT hops an In argument is followed through.
constexpr int kMaxIndirection = 8;

bool IsMissingMarker(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Storage for a parameter of type vt inside an owned VARIANT.
void* StorageOf(VARIANT& owner, VARTYPE vt) {
  if (vt == VT_VARIANT) return &owner;
  // A DECIMAL fills the whole VARIANT, its reserved word lying over vt, so it is stored from
  // decVal and not from llVal.
  if (vt == VT_DECIMAL) return &owner.decVal;
  // Every other supported type, and every by-reference pointer, is stored from llVal, where the
  // union's values start.
  return &owner.llVal;
}

// The value v stands for, without copying: by-reference values read through.
// The result refers to storage v refers to; it owns nothing.
HRESULT Dereference(const VARIANT& v, VARIANT& out) {
  const VARIANT* at = &v;
  for (int hops = 0; (at->vt & VT_BYREF) && (at->vt & ~VT_BYREF) == VT_VARIANT; ++hops) {
    // At most kMaxIndirection (8) links of a chain of referenced variants are followed; a ninth
    // link, or a null link, answers DISP_E_TYPEMISMATCH.
    if (hops == kMaxIndirection || at->pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
    at = at->pvarVal;
  }
  if ((at->vt & VT_BYREF) == 0) {
    // This is a plain bitwise copy: a BSTR or interface in it still belongs to v.
    out = *at;
    return S_OK;
  }
  if (at->byref == nullptr) return DISP_E_TYPEMISMATCH;
  const VARTYPE base = static_cast<VARTYPE>(at->vt & ~VT_BYREF);
  VariantInit(&out);
  if (base == VT_DECIMAL) {
    // The decimal is copied first and vt is set after, because decVal overlays vt.
    out.decVal = *at->pdecVal;
    out.vt = VT_DECIMAL;
    return S_OK;
  }
  const std::size_t size = ParamStorageSize(base);
  // Only values that fit llVal's 8 bytes are read through here; a type with no storage size is
  // refused with DISP_E_BADVARTYPE.
  if (size == 0 || size > sizeof out.llVal) return DISP_E_BADVARTYPE;
  std::memcpy(&out.llVal, at->byref, size);
  out.vt = base;
  return S_OK;
}

// owned := value converted to type. Conversion failures other than overflow
// read as a type mismatch.
HRESULT Coerce(const VARIANT& value, VARTYPE type, TVariant& owned) {
  // For a VARIANT parameter the value is copied deep and self-contained, with no conversion.
  if (type == VT_VARIANT) return CopyForTransit(owned, value);
  VARIANT plain;
  HRESULT hr = Dereference(value, plain);
  if (FAILED(hr)) return hr;
  // With matching types VariantCopy gives owned its own copy, so strings are duplicated and
  // interfaces counted.
  if (plain.vt == type) return VariantCopy(&owned, &plain);
  if (type == VT_DISPATCH && plain.vt == VT_UNKNOWN) {
    owned.Clear();
    owned.vt = VT_DISPATCH;
    owned.pdispVal = nullptr;
    // A null IUnknown becomes a null IDispatch and counts as success.
    if (plain.punkVal == nullptr) return S_OK;
    hr = plain.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&owned.pdispVal));
    if (FAILED(hr)) {
      owned.vt = VT_EMPTY;
      // owned is reset to VT_EMPTY, so the failed value is not released as an interface later.
      return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
  }
  if (type == VT_UNKNOWN && plain.vt == VT_DISPATCH) {
    owned.Clear();
    owned.vt = VT_UNKNOWN;
    owned.punkVal = plain.pdispVal;
    if (owned.punkVal != nullptr) owned.punkVal->AddRef();
    return S_OK;
  }
  // Arrays and interface types are never converted by VariantChangeType; a mismatch here is final.
  if ((type & VT_ARRAY) || type == VT_DISPATCH || type == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  hr = VariantChangeType(&owned, &plain, 0, type);
  // Overflow is kept as it is, so a caller can tell a value out of range from a value of the wrong
  // kind.
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  return S_OK;
}

// A value of type vt with nothing in it (for Out parameters).
void MakeEmptyOf(VARTYPE vt, TVariant& owned) {
  owned.Clear();
  // A VARIANT parameter stays VT_EMPTY after Clear; any other type is zeroed, so a BSTR starts
  // null and a number starts at 0.
  if (vt == VT_VARIANT) return;
  std::memset(static_cast<VARIANT*>(&owned), 0, sizeof(VARIANT));
  owned.vt = vt;
}

// Stores value (owned, of the type target refers to) through the
// by-reference target, releasing what was there.
void StoreThrough(const VARIANT& target, TVariant& value) {
  const VARTYPE base = static_cast<VARTYPE>(target.vt & ~VT_BYREF);
  if (base == VT_VARIANT) {
    // The caller's old variant is cleared before the new value takes its place, so nothing it held
    // leaks.
    VariantClear(target.pvarVal);
    *target.pvarVal = value.Detach();
    return;
  }
  if (base == VT_DECIMAL) {
    DECIMAL decimal = value.decVal;
    // The reserved word carries value's vt, since decVal overlays it, so it is zeroed before the
    // DECIMAL is stored.
    decimal.wReserved = 0;
    value.Detach();
    *target.pdecVal = decimal;
    return;
  }
  VARIANT raw = value.Detach();
  if (base & VT_ARRAY) {
    // What the target held before is released according to its type; numbers own nothing and need
    // no release.
    if (*target.pparray != nullptr) SafeArrayDestroy(*target.pparray);
  } else if (base == VT_BSTR) {
    SysFreeString(*target.pbstrVal);
  } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
    if (*target.ppunkVal != nullptr) (*target.ppunkVal)->Release();
  }
  // The raw bytes from llVal move into the caller's storage, and ownership passes with them
  // because value was detached.
  std::memcpy(target.byref, &raw.llVal, ParamStorageSize(base));
}

// What Invoke keeps for one parameter during the call.
struct TParamFrame {
  // Frame slots may point into this storage, so it must outlive the thunk call.
  TVariant Owned;                      // a converted value or by-reference storage we own
  VARIANT* WriteTo = nullptr;          // the caller's by-reference argument to update afterwards
  VARTYPE WriteType = VT_EMPTY;        // the type to store there
};

void FillExcepInfo(EXCEPINFO& info, HRESULT hr) {
  info = EXCEPINFO{};
  info.scode = hr;
  TErrorRecord record;
  // TakeErrorRecord takes the thread's error record; without one, or with an empty description,
  // the system text for hr is used.
  if (!TakeErrorRecord(record) || record.Description.empty()) {
    record.Description = text::Utf8ToUtf16(SystemMessage(hr));
  }
  auto toBstr = [](const std::u16string& s) -> BSTR {
    // Empty strings become null BSTRs instead of zero-length ones.
    return s.empty() ? nullptr : SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  };
  info.bstrSource = toBstr(record.Source);
  info.bstrDescription = toBstr(record.Description);
  info.bstrHelpFile = toBstr(record.HelpFile);
  info.dwHelpContext = record.HelpContext;
}

}  // namespace

std::size_t ParamStorageSize(VARTYPE vt) {
  // Every array type is stored as a SAFEARRAY pointer, whatever its element type.
  if (vt & VT_ARRAY) return sizeof(SAFEARRAY*);
  switch (vt) {
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_DISPATCH: return sizeof(IDispatch*);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    // 0 marks a type no parameter may have; CheckMember refuses such descriptions.
    default: return 0;
  }
}

namespace detail {

void CheckMember(const TMemberInfo& member, const std::vector<std::pair<std::size_t, std::size_t>>* cppSizes) {
  auto fail = [&](const std::string& why) {
    throw std::logic_error("type information for " + text::Utf16ToUtf8(member.Name) + ": " + why);
  };
  if (member.Thunk == nullptr) fail("no implementation");
  for (std::size_t i = 0; i < member.Params.size(); ++i) {
    const TParamInfo& p = member.Params[i];
    if (ParamStorageSize(p.Type) == 0) fail("parameter type not supported");
    if (p.Kind == TParamKind::RetVal && i + 1 != member.Params.size()) fail("retval is not the last parameter");
    // An optional parameter must be an In VARIANT, because a missing one arrives as the VT_ERROR
    // marker and only a VARIANT can carry it.
    if (p.Optional && (p.Kind != TParamKind::In || p.Type != VT_VARIANT)) fail("optional parameters are VARIANTs");
    if (cppSizes == nullptr) continue;
    if (cppSizes->size() != member.Params.size()) fail("parameter count differs from the method's");
    const auto [valueSize, pointeeSize] = (*cppSizes)[i];
    // An In parameter must match the C++ value's size, any other kind the pointee's; for example,
    // VT_I4 InOut with a LONG* argument gives 4 and 4.
    const std::size_t want = p.Kind == TParamKind::In ? valueSize : pointeeSize;
    if (want != ParamStorageSize(p.Type)) fail("parameter " + std::to_string(i) + " does not fit its C++ type");
  }
  // The loop never runs for a member with no parameters, so a C++ method that takes arguments is
  // caught here.
  if (cppSizes != nullptr && cppSizes->size() != member.Params.size()) fail("parameter count differs from the method's");
}

}  // namespace detail

TTypeInfo::TTypeInfo(std::u16string name, const IID& iid, std::vector<TMemberInfo> members)
    : FName(std::move(name)), FIid(iid), FMembers(std::move(members)) {}

HRESULT TTypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) const {
  if (cNames == 0) return E_INVALIDARG;
  if (rgszNames == nullptr || rgDispId == nullptr) return E_POINTER;
  // Every id is set to DISPID_UNKNOWN first, so any name left unresolved reads as unknown to the
  // caller.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (rgszNames[0] == nullptr) return DISP_E_UNKNOWNNAME;
  const std::u16string_view wanted(rgszNames[0]);
  bool found = false;
  for (const auto& member : FMembers) {
    if (!text::EqualsNoCase(member.Name, wanted)) continue;
    found = true;
    // The first member with a matching name gives the member id.
    rgDispId[0] = member.DispId;
    break;
  }
  if (!found) return DISP_E_UNKNOWNNAME;
  bool all = true;
  for (UINT i = 1; i < cNames; ++i) {
    if (rgszNames[i] != nullptr) {
      const std::u16string_view param(rgszNames[i]);
      // Parameter names are looked up over every member of that name (a
      // property's get and put share one).
      for (const auto& member : FMembers) {
        if (!text::EqualsNoCase(member.Name, wanted)) continue;
        for (std::size_t k = 0; k < member.Params.size(); ++k) {
          if (member.Params[k].Kind != TParamKind::RetVal && text::EqualsNoCase(member.Params[k].Name, param)) {
            // A parameter's id is its position; RetVal parameters are never named, and a later
            // match overwrites an earlier one.
            rgDispId[i] = static_cast<DISPID>(k);
          }
        }
      }
    }
    // A null parameter name also counts as unknown and makes the whole answer DISP_E_UNKNOWNNAME.
    if (rgDispId[i] == DISPID_UNKNOWN) all = false;
  }
  return all ? S_OK : DISP_E_UNKNOWNNAME;
}

const TMemberInfo* TTypeInfo::FindMember(DISPID id, WORD flags) const {
  const TMemberInfo* byKind[4] = {};  // method, get, put, putref
  for (const auto& member : FMembers) {
    if (member.DispId != id) continue;
    switch (member.Kind) {
      // Only the first member of each kind with this id is kept.
      case TMemberKind::Method: byKind[0] = byKind[0] ? byKind[0] : &member; break;
      case TMemberKind::PropertyGet: byKind[1] = byKind[1] ? byKind[1] : &member; break;
      case TMemberKind::PropertyPut: byKind[2] = byKind[2] ? byKind[2] : &member; break;
      case TMemberKind::PropertyPutRef: byKind[3] = byKind[3] ? byKind[3] : &member; break;
    }
  }
  // Priority is putref, then put, then method if one exists, then get; for example,
  // METHOD|PROPERTYGET flags with only a getter pick the getter.
  if (flags & DISPATCH_PROPERTYPUTREF) return byKind[3];
  if (flags & DISPATCH_PROPERTYPUT) return byKind[2];
  if ((flags & DISPATCH_METHOD) && byKind[0]) return byKind[0];
  if (flags & DISPATCH_PROPERTYGET) return byKind[1];
  return nullptr;
}

HRESULT TTypeInfo::Invoke(void* object, DISPID dispIdMember, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const {
  // A null DISPPARAMS is treated as a call with no arguments.
  const DISPPARAMS noParams{nullptr, nullptr, 0, 0};
  const DISPPARAMS& params = pDispParams != nullptr ? *pDispParams : noParams;
  if ((params.cArgs > 0 && params.rgvarg == nullptr) ||
      (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr) || params.cNamedArgs > params.cArgs) {
    return E_INVALIDARG;
  }
  auto argError = [puArgErr](std::size_t index, HRESULT hr) {
    if (puArgErr != nullptr) *puArgErr = static_cast<UINT>(index);
    return hr;
  };

  const TMemberInfo* member = FindMember(dispIdMember, wFlags);
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  const auto& ps = member->Params;
  // A retval can only be the last parameter and never takes an argument, so it is left out of
  // inCount.
  const bool hasRetVal = !ps.empty() && ps.back().Kind == TParamKind::RetVal;
  const std::size_t inCount = ps.size() - (hasRetVal ? 1 : 0);
  const bool isPut = member->Kind == TMemberKind::PropertyPut || member->Kind == TMemberKind::PropertyPutRef;

  // Which entry of rgvarg feeds each parameter (kNone: missing). Named
  // arguments stand first in rgvarg, in the order of their ids.
  std::vector<std::size_t> source(inCount, kNone);
  for (UINT j = 0; j < params.cNamedArgs; ++j) {
    const DISPID named = params.rgdispidNamedArgs[j];
    std::size_t target = kNone;
    // The DISPID_PROPERTYPUT named argument feeds the last In parameter of a put, the value being
    // assigned.
    if (named == DISPID_PROPERTYPUT && isPut && inCount > 0) {
      target = inCount - 1;
    } else if (named >= 0 && static_cast<std::size_t>(named) < inCount) {
      target = static_cast<std::size_t>(named);
    }
    // Out-of-range or repeated named ids fail, and puArgErr is set to the named argument's index.
    if (target == kNone || source[target] != kNone) return argError(j, DISP_E_PARAMNOTFOUND);
    source[target] = j;
  }
  const std::size_t positional = params.cArgs - params.cNamedArgs;
  if (positional > inCount) return DISP_E_BADPARAMCOUNT;
  for (std::size_t k = 0; k < positional; ++k) {
    // rgvarg runs last to first: with cArgs 3 and one named argument, parameter 0 takes entry 2
    // and parameter 1 takes entry 1.
    const std::size_t index = params.cArgs - 1 - k;
    // A parameter already fed by a named argument cannot also take a positional one.
    if (source[k] != kNone) return argError(source[k], DISP_E_PARAMNOTFOUND);
    source[k] = index;
  }
  for (std::size_t k = 0; k < inCount; ++k) {
    if (source[k] != kNone || ps[k].Optional || !ps[k].Default.IsEmpty()) continue;
    // A required parameter with no argument gives DISP_E_BADPARAMCOUNT for purely positional calls
    // and DISP_E_PARAMNOTOPTIONAL once named arguments are used.
    return params.cNamedArgs == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
  }

  // Build the argument frame, one VARIANT per parameter in declaration order.
  std::vector<VARIANT> frame(ps.size());
  std::vector<TParamFrame> keep(ps.size());
  for (std::size_t k = 0; k < ps.size(); ++k) {
    const TParamInfo& p = ps[k];
    VARIANT& slot = frame[k];
    VariantInit(&slot);
    TParamFrame& own = keep[k];
    const std::size_t from = k < inCount ? source[k] : kNone;
    const VARIANT* arg = from == kNone ? nullptr : &params.rgvarg[from];
    const bool missing = arg == nullptr || IsMissingMarker(*arg);
    // An explicit missing marker for a required parameter is refused, with the entry's index
    // reported; a retval is exempt.
    if (missing && arg != nullptr && !p.Optional && p.Default.IsEmpty() && p.Kind != TParamKind::RetVal) {
      return argError(from, DISP_E_PARAMNOTOPTIONAL);
    }

    if (p.Kind == TParamKind::In) {
      if (missing) {
        if (!p.Default.IsEmpty()) {
          const HRESULT hr = Coerce(p.Default, p.Type, own.Owned);
          if (FAILED(hr)) return hr;
          // The slot is a bitwise view of own.Owned; keep stays responsible for releasing it.
          slot = own.Owned;
        } else {
          slot.vt = VT_ERROR;
          // An optional parameter without a default gets the missing marker, as the platform
          // passes it.
          slot.scode = DISP_E_PARAMNOTFOUND;
        }
      } else if (p.Type == VT_VARIANT) {
        slot = *arg;  // exactly what the caller gave
      } else {
        const HRESULT hr = Coerce(*arg, p.Type, own.Owned);
        if (FAILED(hr)) return argError(from, hr);
        slot = own.Owned;
      }
      continue;
    }

    // Out, InOut, RetVal: the method writes through a pointer.
    if (!missing && arg->vt == (VT_BYREF | p.Type) && arg->byref != nullptr) {
      slot = *arg;  // straight into the caller's storage
      continue;
    }
    if (missing || p.Kind == TParamKind::Out) {
      // Out parameters and missing ones start from empty storage; an InOut argument of another
      // type is converted in.
      MakeEmptyOf(p.Type, own.Owned);
    } else {
      // A VARIANT parameter gets a self-contained copy, so the method never writes through the
      // caller's references.
      const HRESULT hr = p.Type == VT_VARIANT ? CopyForTransit(own.Owned, *arg) : Coerce(*arg, p.Type, own.Owned);
      if (FAILED(hr)) return argError(from, hr);
    }
    if (!missing && (arg->vt & VT_BYREF) && arg->byref != nullptr) {
      // Another by-reference type: converted back after the call.
      const VARTYPE targetType = static_cast<VARTYPE>(arg->vt & ~VT_BYREF);
      // Only by-reference types that IsTransitByRefType accepts can be written back; any other one
      // is a type mismatch.
      if (!IsTransitByRefType(targetType)) return argError(from, DISP_E_TYPEMISMATCH);
      own.WriteTo = &params.rgvarg[from];
      own.WriteType = targetType;
    }
    slot.vt = static_cast<VARTYPE>(VT_BYREF | p.Type);
    // The method writes into own.Owned through this pointer.
    slot.byref = StorageOf(own.Owned, p.Type);
  }

  // The thread's error information is cleared first, so FillExcepInfo sees only what this call
  // set.
  SetErrorInfo(0, nullptr);
  HRESULT hr;
  try {
    hr = member->Thunk(object, frame.data());
  } catch (...) {
    // An exception out of the thunk becomes an HRESULT through HandleSafeCallException, with this
    // interface's IID.
    hr = HandleSafeCallException(std::current_exception(), FIid, u"");
  }
  // A DECIMAL written through its pointer covers the type word; restore it.
  for (std::size_t k = 0; k < ps.size(); ++k) {
    if (ps[k].Type == VT_DECIMAL && frame[k].byref == &keep[k].Owned.decVal) keep[k].Owned.vt = VT_DECIMAL;
  }
  if (FAILED(hr)) {
    // Without an EXCEPINFO to fill, the method's own HRESULT is returned.
    if (pExcepInfo == nullptr) return hr;
    FillExcepInfo(*pExcepInfo, hr);
    return DISP_E_EXCEPTION;
  }

  for (std::size_t k = 0; k < inCount; ++k) {
    TParamFrame& own = keep[k];
    if (own.WriteTo == nullptr) continue;
    // A value whose type differs from the caller's storage is converted back first; VARIANT
    // storage takes any type.
    if (own.WriteType != VT_VARIANT && own.Owned.vt != own.WriteType) {
      TVariant converted;
      if (FAILED(Coerce(own.Owned, own.WriteType, converted))) {
        // The new value does not fit the caller's storage: the argument
        // record itself takes it (it referred to, and owned, nothing).
        *own.WriteTo = own.Owned.Detach();
        continue;
      }
      own.Owned = std::move(converted);
    }
    StoreThrough(*own.WriteTo, own.Owned);
  }
  if (hasRetVal && pVarResult != nullptr) {
    TParamFrame& own = keep.back();
    // The retval is delivered only when it was written into own storage; a caller-supplied pointer
    // has already received it, and pVarResult is cleared before it takes the value.
    if (frame.back().byref == StorageOf(own.Owned, ps.back().Type)) {
      VariantClear(pVarResult);
      *pVarResult = own.Owned.Detach();
    }
  }
  return hr;
}

}  // namespace ss::com
