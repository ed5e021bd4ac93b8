// TVariant, the owning VARIANT of our own code, and the conversion errors.
#include <cstring>
#include <new>
#include <utility>

#include "platform/com/Variant.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

BSTR AllocateText(std::u16string_view value) {
  // The length is checked before it is narrowed to UINT; too long a text and a failed allocation
  // both throw std::bad_alloc.
  if (value.size() > 0x7FFFFFFFu) throw std::bad_alloc();
  BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (text == nullptr) throw std::bad_alloc();
  return text;
}

}  // namespace

// Copying goes through the VARIANT constructor, so it is a deep copy, and OleCheck turns a failed
// VariantCopy into an exception.
TVariant::TVariant(const TVariant& other) : TVariant(static_cast<const VARIANT&>(other)) {}

TVariant::TVariant(TVariant&& other) noexcept {
  // Takes the bytes, then resets the source to empty, so exactly one of the two owns the contents.
  std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&other), sizeof(VARIANT));
  VariantInit(&other);
}

TVariant::TVariant(const VARIANT& other) {
  // VariantCopy clears its destination first, so the destination must hold a valid empty value
  // before the call.
  VariantInit(this);
  OleCheck(VariantCopy(this, &other));
}

TVariant& TVariant::operator=(const TVariant& other) {
  // The copy is built first and then moved in, so a failed copy leaves *this unchanged.
  if (this != &other) *this = TVariant(other);
  return *this;
}

TVariant& TVariant::operator=(TVariant&& other) noexcept {
  if (this != &other) {
    Clear();
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&other), sizeof(VARIANT));
    VariantInit(&other);
  }
  return *this;
}

TVariant::TVariant(std::int32_t value) : TVariant() {
  vt = VT_I4;
  lVal = value;
}

TVariant::TVariant(bool value) : TVariant() {
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

TVariant::TVariant(double value) : TVariant() {
  vt = VT_R8;
  dblVal = value;
}

TVariant::TVariant(std::u16string_view value) : TVariant() {
  // The text is allocated before vt is set, so a throw leaves the variant empty.
  bstrVal = AllocateText(value);
  vt = VT_BSTR;
}

// A null pointer reads as the empty string.
TVariant::TVariant(const char16_t* value) : TVariant(std::u16string_view(value == nullptr ? u"" : value)) {}

TVariant TVariant::FromUtf8(std::string_view value) { return TVariant(std::u16string_view(text::Utf8ToUtf16(value))); }

TVariant::TVariant(IDispatch* value) : TVariant() {
  // The variant holds its own reference; a null pointer is stored as a typed null.
  if (value != nullptr) value->AddRef();
  vt = VT_DISPATCH;
  pdispVal = value;
}

TVariant::TVariant(IUnknown* value) : TVariant() {
  if (value != nullptr) value->AddRef();
  vt = VT_UNKNOWN;
  punkVal = value;
}

TVariant TVariant::Null() {
  TVariant v;
  v.vt = VT_NULL;
  return v;
}

TVariant TVariant::AdoptArray(SAFEARRAY* array) {
  TVariant v;
  VARTYPE element = VT_EMPTY;
  // Ownership passes even on failure: the array is destroyed before the throw, and
  // SafeArrayDestroy accepts null.
  if (array == nullptr || FAILED(SafeArrayGetVartype(array, &element))) {
    SafeArrayDestroy(array);
    throw EOleSysError(E_INVALIDARG);
  }
  v.vt = VT_ARRAY | element;
  v.parray = array;
  return v;
}

TVariant TVariant::Adopt(VARIANT& source) noexcept {
  TVariant v;
  // The source is left empty, and its contents now belong to the returned TVariant.
  std::memcpy(static_cast<VARIANT*>(&v), &source, sizeof(VARIANT));
  VariantInit(&source);
  return v;
}

void TVariant::Clear() noexcept {
  if (FAILED(VariantClear(this))) {
    // A locked array or a malformed type: forget the contents rather than
    // free what someone else may still be using.
    VariantInit(this);
  }
}

// The caller takes ownership of the returned VARIANT and must clear it; this object is left empty.
VARIANT TVariant::Detach() noexcept {
  VARIANT raw;
  std::memcpy(&raw, static_cast<VARIANT*>(this), sizeof(VARIANT));
  VariantInit(this);
  return raw;
}

TVariant TVariant::ChangeType(VARTYPE type) const {
  TVariant result;
  const HRESULT hr = VariantChangeType(&result, this, VARIANT_ALPHABOOL, type);
  // Failures go through RaiseConversionError with both type codes, so the message can name the
  // source and the target types.
  if (FAILED(hr)) RaiseConversionError(hr, vt, type);
  return result;
}

std::int32_t TVariant::ToInt() const { return ChangeType(VT_I4).lVal; }

// Any non-zero boolVal reads as true, not only VARIANT_TRUE.
bool TVariant::ToBool() const { return ChangeType(VT_BOOL).boolVal != VARIANT_FALSE; }

double TVariant::ToDouble() const { return ChangeType(VT_R8).dblVal; }

std::u16string TVariant::ToU16String() const {
  const TVariant text = ChangeType(VT_BSTR);
  // A null string reads as empty.
  if (text.bstrVal == nullptr) return {};
  return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}

std::string TVariant::ToUtf8() const { return text::Utf16ToUtf8(ToU16String()); }

std::string TVariant::ToAnsi() const { return text::Utf16ToAnsi(ToU16String()); }

void RaiseConversionError(HRESULT code, VARTYPE from, VARTYPE to) {
  // Type mismatch and overflow get messages naming both types; every other code takes the system's
  // text. Every path throws.
  if (code == DISP_E_TYPEMISMATCH)
    throw EVariantError(text::Format("Could not convert variant of type (%s) into type (%s)",
                                     VarTypeName(from).c_str(), VarTypeName(to).c_str()),
                        code);
  if (code == DISP_E_OVERFLOW)
    throw EVariantError(text::Format("Overflow while converting variant of type (%s) into type (%s)",
                                     VarTypeName(from).c_str(), VarTypeName(to).c_str()),
                        code);
  throw EVariantError(SystemMessage(code), code);
}

}  // namespace ss::com
