// TVariant: an owning VARIANT for our own C++ code.
//
// TVariant derives from VARIANT and adds no fields, so an array of TVariant is
// an array of VARIANT and a TVariant* may be handed to any function taking a
// VARIANT*. It clears what it holds when destroyed or reassigned, copies with
// VariantCopy and moves by taking the bits (the source becomes Empty).
// Conversions raise EVariantError with the platform's message texts:
//   "Could not convert variant of type (%s) into type (%s)"
//   "Overflow while converting variant of type (%s) into type (%s)"
// One TVariant is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/Errors.h"
#include "platform/com/OleAuto.h"

namespace ss::com {

class TVariant : public VARIANT {
 public:
  TVariant() noexcept { VariantInit(this); }
  TVariant(const TVariant& other);
  TVariant(TVariant&& other) noexcept;
  explicit TVariant(const VARIANT& other);  // VariantCopy
  ~TVariant() { VariantClear(this); }
  TVariant& operator=(const TVariant& other);
  TVariant& operator=(TVariant&& other) noexcept;

  explicit TVariant(std::int32_t value);         // VT_I4
  explicit TVariant(bool value);                 // VT_BOOL
  explicit TVariant(double value);               // VT_R8
  explicit TVariant(std::u16string_view value);  // VT_BSTR
  explicit TVariant(const char16_t* value);      // VT_BSTR
  // A UTF-8 text held as VT_BSTR. (ANSI bytes go through text::AnsiToUtf16 first.)
  static TVariant FromUtf8(std::string_view value);
  // Holds a counted reference: AddRef'd here (null gives VT_DISPATCH null).
  explicit TVariant(IDispatch* value);
  explicit TVariant(IUnknown* value);
  static TVariant Null();
  // Takes ownership of the array; vt = VT_ARRAY | element type.
  static TVariant AdoptArray(SAFEARRAY* array);
  // Takes ownership of a raw VARIANT's contents; the source becomes Empty.
  static TVariant Adopt(VARIANT& source) noexcept;

  VARTYPE Type() const noexcept { return vt; }
  bool IsEmpty() const noexcept { return vt == VT_EMPTY; }
  bool IsNull() const noexcept { return vt == VT_NULL; }
  void Clear() noexcept;
  // Gives up ownership: returns the raw contents and becomes Empty.
  VARIANT Detach() noexcept;

  // Conversions with VariantChangeType (by-reference values read through).
  std::int32_t ToInt() const;
  bool ToBool() const;
  double ToDouble() const;
  std::u16string ToU16String() const;
  std::string ToUtf8() const;
  std::string ToAnsi() const;  // wide text converted to the ANSI code page
  // The value converted to type vt (raises as above).
  TVariant ChangeType(VARTYPE vt) const;
};
static_assert(sizeof(TVariant) == sizeof(VARIANT));

// Raises EVariantError for a failed conversion from type `from` to `to` with
// the code VariantChangeType returned.
[[noreturn]] void RaiseConversionError(HRESULT code, VARTYPE from, VARTYPE to);

// OLE dates: days since 30 December 1899, the fraction being the local time
// of day (negative days keep a positive time fraction, as the platform's do).
// 0 for an instant whose local date lies outside the years 100 to 9999.
DATE SystemTimeToOleDate(std::int64_t unixSeconds, std::int32_t microseconds = 0);  // local time
// Returns false for dates out of range.
bool OleDateToSystemTime(DATE date, std::int64_t& unixSeconds, std::int32_t& microseconds);
DATE NowAsOleDate();

}  // namespace ss::com
