// TValueCodec: encodes Automation values into a block's payload and decodes
// them from it (see docs/protocol.md, "Values").
//
// Each value is a 32-bit type word (the variant type in its low 16 bits)
// followed by its bytes: scalars as raw little-endian storage, strings as a
// UTF-16 code-unit count and the code units, object references as the id of
// an object table entry, by-reference variants as 0x4000 and the referenced
// value, arrays as their bounds followed by one packed block (packed element
// types) or by one complete value per element (last dimension fastest).
//
// The decoder reads bytes from any client and trusts none of them: counts
// are checked against the bytes that remain before anything is allocated,
// nesting is bounded by kMaxNesting, and every refusal is an exception
// (ss::EError or ss::EInterpreterError) that leaves the destination Empty
// and leaks nothing.
//
// The interpreter owns one codec per connection and hands it the narrow
// IValueContext it needs for object references; the context must outlive
// the codec. Connection thread only.
#pragma once

#include <cstdint>

#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"
#include "protocol/IDataBlock.h"
#include "protocol/ValueContext.h"

namespace ss::protocol {

// What ReadValue learnt from the type word besides the value itself.
struct ValueFlags {
  bool ByReference = false;    // the type word had 0x4000
  bool HeldInVariant = false;  // the type word was exactly 0x4000
  friend bool operator==(const ValueFlags&, const ValueFlags&) = default;
};

class TPayloadReader;

class TValueCodec {
 public:
  // Deepest nesting of values the codec writes or reads: a value that holds
  // another (a by-reference variant, an array of variants) adds a level; a
  // plain value is one level.
  static constexpr int kMaxNesting = 64;

  explicit TValueCodec(IValueContext& context) noexcept : FContext(context) {}

  // Appends the encoding of value at the block's write cursor. Bytes written
  // before a failure stay in the block.
  void WriteValue(const com::VARIANT& value, IDataBlock& block);
  // The same for a value the caller is done with: a byte array of
  // kReleasingBytes or more goes into one of the protocol's own blocks
  // handing its memory back as it is copied, so the two never both hold all
  // the bytes. value is Empty afterwards, also after a failure.
  void WriteConsumedValue(com::TVariant& value, IDataBlock& block);
  static constexpr std::int64_t kReleasingBytes = 1024 * 1024;
  // Decodes one value at the block's read cursor into value, which is
  // cleared first (and left Empty on failure).
  ValueFlags ReadValue(IDataBlock& block, com::TVariant& value);

 private:
  void Write(const com::VARIANT& value, IDataBlock& block, int depth);
  // consumed: the array's bytes may be handed back while they are copied
  // (WriteConsumedValue).
  void WriteArray(const com::VARIANT& value, IDataBlock& block, int depth, bool consumed = false);
  void WriteElements(com::SAFEARRAY* array, com::VARTYPE elementType, IDataBlock& block, int depth);
  ValueFlags Read(TPayloadReader& reader, com::TVariant& value, int depth);
  void ReadString(TPayloadReader& reader, com::TVariant& value);
  void ReadArray(TPayloadReader& reader, com::VARTYPE elementType, com::TVariant& value, int depth);

  IValueContext& FContext;
};

// The refusals the codec shares with its callers.
inline constexpr const char* kTooDeeplyNested = "Invalid data packet: values nested more than 64 levels deep";
inline constexpr const char* kArrayCreateError = "Error creating variant or safe array";
inline constexpr const char* kArrayIndexError = "Variant or safe array index out of bounds";
inline constexpr const char* kNotAnArray = "Variant is not an array";
// Raises EInterpreterError "Unsupported variant type: %s" with vt as four
// upper-case hexadecimal digits.
[[noreturn]] void RaiseUnsupportedType(com::VARTYPE vt);

}  // namespace ss::protocol
