/*
 * Implements the protocol tests' server object and its class factory. Invoke dispatches on the ids
 * that GetIDsOfNames maps from names, and the helpers in the anonymous namespace write results and
 * change by-reference arguments in place. Each object and every child it creates share one
 * TObjectCount through a shared_ptr: construction counts into it and destruction counts out. The
 * factory passes its own count to each new object, so a test can follow objects made both through
 * activation and through NewChild.
 */
#include "support/TestServerObject.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"
#include "platform/text/Text.h"

namespace ss::protocol::test {

using namespace com;

namespace {

struct TMethodName {
  std::u16string_view Name;
  DISPID Id;
};

constexpr TMethodName kMethods[] = {
    {u"Greeting", kGreeting}, {u"Echo", kEcho},         {u"Double", kDouble}, {u"Fail", kFail},
    {u"Describe", kDescribe}, {u"NewChild", kNewChild}, {u"Add", kAdd},       {u"LiveCount", kLiveCount},
};

// The BSTR is allocated with an explicit length, so the text is copied in full; a null result is
// skipped.
void SetText(VARIANT* result, std::u16string_view text) {
  if (!result) return;
  VariantClear(result);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void SetInteger(VARIANT* result, LONG value) {
  if (!result) return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

// Doubles with the wrap-around of 32-bit arithmetic, whatever the value.
LONG TwiceOf(LONG value) { return static_cast<LONG>(static_cast<ULONG>(value) * 2u); }

// A null BSTR counts as empty, since SysStringLen gives 0 for it; "ab" becomes "abab".
std::u16string Twice(BSTR text) {
  const std::u16string_view once(text ? text : u"", SysStringLen(text));
  return std::u16string(once) + std::u16string(once);
}

// Reallocates the caller's BSTR in place, so a by-reference string sees the new text.
void ReplaceText(BSTR* target, std::u16string_view text) {
  SysReAllocStringLen(target, text.data(), static_cast<UINT>(text.size()));
}

HRESULT DoubleVariant(VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      // An empty or null value becomes the integer 1.
      SetInteger(&value, 1);
      return S_OK;
    case VT_I4:
      // Wraps instead of overflowing: 0x40000000 doubles to -2147483648.
      value.lVal = TwiceOf(value.lVal);
      return S_OK;
    case VT_R8:
      value.dblVal *= 2;
      return S_OK;
    case VT_BSTR:
      ReplaceText(&value.bstrVal, Twice(value.bstrVal));
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Only by-reference arguments are accepted; a value passed directly gives DISP_E_TYPEMISMATCH.
HRESULT DoubleArgument(VARIANT& argument) {
  switch (argument.vt) {
    case VT_I4 | VT_BYREF:
      *argument.plVal = TwiceOf(*argument.plVal);
      return S_OK;
    case VT_R8 | VT_BYREF:
      *argument.pdblVal *= 2;
      return S_OK;
    case VT_BSTR | VT_BYREF:
      ReplaceText(argument.pbstrVal, Twice(*argument.pbstrVal));
      return S_OK;
    case VT_VARIANT | VT_BYREF:
      return DoubleVariant(*argument.pvarVal);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Dereferences, then coerces to VT_I4 in place, so the text "7" gives 7; out stays unchanged on
// failure.
HRESULT IntegerOf(const VARIANT& argument, LONG& out) {
  TVariant value;
  HRESULT hr = VariantCopyInd(&value, &argument);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_I4);
  if (SUCCEEDED(hr)) out = value.lVal;
  return hr;
}

// Types are written in rgvarg order (last argument first) as four hex digits; a call whose last
// argument is a plain integer and whose first is an integer by reference gives "0003 4003", then "
// |" and the named ids.
std::u16string Describe(const DISPPARAMS& params) {
  std::string text;
  char item[16];
  for (UINT i = 0; i < params.cArgs; ++i) {
    std::snprintf(item, sizeof item, i ? " %04X" : "%04X", static_cast<unsigned>(params.rgvarg[i].vt));
    text += item;
  }
  text += " |";
  for (UINT i = 0; i < params.cNamedArgs; ++i) text += " " + std::to_string(params.rgdispidNamedArgs[i]);
  return text::Utf8ToUtf16(text);
}

}  // namespace

// Created only ever rises and Live falls again in the destructor, so Created minus Live is the
// number released.
TTestServerObject::TTestServerObject(std::shared_ptr<TObjectCount> count) : FCount(std::move(count)) {
  ++FCount->Live;
  ++FCount->Created;
}

TTestServerObject::~TTestServerObject() { --FCount->Live; }

HRESULT TTestServerObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const TMethodName& method : kMethods) {
      if (names[i] && text::EqualsNoCase(std::u16string_view(names[i]), method.Name)) ids[i] = method.Id;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The call flags are ignored, so a property get reaches the same code as a method call.
HRESULT TTestServerObject::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT* argError) {
  if (!params) return E_POINTER;
  const UINT argCount = params->cArgs;
  auto expectArgs = [&](UINT wanted) { return argCount == wanted ? S_OK : DISP_E_BADPARAMCOUNT; };
  switch (id) {
    case kGreeting:
      if (HRESULT hr = expectArgs(0); FAILED(hr)) return hr;
      SetText(result, u"hi");
      return S_OK;
    case kEcho:
      if (HRESULT hr = expectArgs(1); FAILED(hr)) return hr;
      if (result) {
        VariantClear(result);
        // VariantCopyInd returns a by-reference argument as the value it points to.
        return VariantCopyInd(result, &params->rgvarg[0]);
      }
      return S_OK;
    case kDouble: {
      if (HRESULT hr = expectArgs(1); FAILED(hr)) return hr;
      const HRESULT hr = DoubleArgument(params->rgvarg[0]);
      // Index 0 names the only argument as the one that failed.
      if (FAILED(hr) && argError) *argError = 0;
      return hr;
    }
    case kFail:
      // Without an exception record the scode is returned directly; with one, the record is zeroed
      // first so no field is left unset.
      if (!exception) return kFailScode;
      *exception = EXCEPINFO{};
      exception->scode = kFailScode;
      exception->bstrSource = SysAllocString(kFailSource);
      exception->bstrDescription = SysAllocString(kFailDescription);
      return DISP_E_EXCEPTION;
    case kDescribe:
      SetText(result, Describe(*params));
      return S_OK;
    case kNewChild:
      if (HRESULT hr = expectArgs(0); FAILED(hr)) return hr;
      if (result) {
        VariantClear(result);
        // The child shares this object's count; Detach hands its reference to the result.
        auto child = MakeComObject<TTestServerObject>(FCount);
        result->vt = VT_DISPATCH;
        result->pdispVal = child.Detach();
      }
      return S_OK;
    case kAdd: {
      if (HRESULT hr = expectArgs(2); FAILED(hr)) return hr;
      LONG a = 0;
      LONG b = 0;
      // rgvarg[1] is the first declared argument: Add(3, 4) gives 34, while a reversed order would
      // give 43.
      if (FAILED(IntegerOf(params->rgvarg[1], a)) || FAILED(IntegerOf(params->rgvarg[0], b))) {
        return DISP_E_TYPEMISMATCH;
      }
      SetInteger(result, static_cast<LONG>(static_cast<ULONG>(a) * 10u + static_cast<ULONG>(b)));
      return S_OK;
    }
    case kLiveCount:
      SetInteger(result, FCount->Live.load());
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT TTestClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The new object gets the factory's count, so objects made through activation are counted with
  // their children.
  auto created = MakeComObject<TTestServerObject>(FCount);
  return created->QueryInterface(riid, object);
}

}  // namespace ss::protocol::test
