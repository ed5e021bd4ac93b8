// Scalars, strings, object references and by-reference variants; arrays are
// in ValueCodecArray.cpp.
#include "protocol/ValueCodec.h"

#include <bit>
#include <cstring>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/PayloadReader.h"
#include "protocol/VarTypeTable.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

// Scalars and UTF-16 text are copied between the wire and memory as they
// are; both are little-endian.
static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

using namespace com;

void RaiseUnsupportedType(VARTYPE vt) {
  throw EInterpreterError(text::Format("Unsupported variant type: %04X", static_cast<unsigned>(vt)));
}

namespace {

void WriteTypeWord(IDataBlock& block, VARTYPE vt) {
  std::uint8_t word[4];
  protocol::WriteLong(word, vt);
  block.WriteBytes(word, sizeof word);
}

// The type word and up to 8 raw bytes in one write.
void WriteRaw(IDataBlock& block, VARTYPE vt, const void* storage, unsigned size) {
  std::uint8_t bytes[4 + 8];
  protocol::WriteLong(bytes, vt);
  if (size) std::memcpy(bytes + 4, storage, size);
  block.WriteBytes(bytes, static_cast<LONG>(4 + size));
}

void WriteString(IDataBlock& block, VARTYPE vt, BSTR text) {
  const UINT length = SysStringLen(text);
  std::uint8_t head[8];
  protocol::WriteLong(head, vt);
  protocol::WriteLong(head + 4, static_cast<LONG>(length));
  block.WriteBytes(head, sizeof head);
  // A BSTR holds at most 2^31 - 1 bytes, so 2 * length fits.
  if (length) block.WriteBytes(text, static_cast<LONG>(length * sizeof(OLECHAR)));
}

}  // namespace

void TValueCodec::WriteValue(const VARIANT& value, IDataBlock& block) { Write(value, block, 1); }

void TValueCodec::WriteConsumedValue(TVariant& value, IDataBlock& block) {
  try {
    if (value.vt == (VT_ARRAY | VT_UI1)) {
      WriteArray(value, block, 1, true);
    } else {
      Write(value, block, 1);
    }
  } catch (...) {
    value.Clear();
    throw;
  }
  value.Clear();
}

void TValueCodec::Write(const VARIANT& value, IDataBlock& block, int depth) {
  if (depth > kMaxNesting) throw EError(kTooDeeplyNested);
  const VARTYPE vt = value.vt;
  if (vt & kArrayFlag) {
    WriteArray(value, block, depth);
    return;
  }
  const bool byRef = (vt & kByRefFlag) != 0;
  const VARTYPE base = vt & kBaseTypeMask;
  switch (base) {
    case VT_EMPTY:
      // By reference, Empty would be the word 0x4000, which announces a
      // by-reference variant: the peer would read the next value into it.
      if (byRef) RaiseUnsupportedType(vt);
      WriteTypeWord(block, vt);
      return;
    case VT_NULL:
      WriteTypeWord(block, vt);
      return;
    case VT_BSTR:
      WriteString(block, vt, byRef ? *value.pbstrVal : value.bstrVal);
      return;
    case VT_DISPATCH: {
      if (byRef) RaiseUnsupportedType(vt);
      const LONG id = FContext.AdmitObject(value);
      std::uint8_t bytes[8];
      protocol::WriteLong(bytes, VT_DISPATCH);
      protocol::WriteLong(bytes + 4, id);
      block.WriteBytes(bytes, sizeof bytes);
      return;
    }
    case VT_VARIANT:
      if (!byRef) RaiseUnsupportedType(vt);
      WriteTypeWord(block, kByRefFlag);
      Write(*value.pvarVal, block, depth + 1);
      return;
    case VT_UNKNOWN:
      RaiseUnsupportedType(vt);
    default:
      // The size table ends at 19: wider types (64-bit integers, ...) have
      // no encoding a peer could read.
      if (base >= kBaseTypeCount) RaiseUnsupportedType(vt);
      WriteRaw(block, vt, byRef ? value.byref : &value.llVal, kValueSizes[base]);
      return;
  }
}

ValueFlags TValueCodec::ReadValue(IDataBlock& block, TVariant& value) {
  value.Clear();
  TPayloadReader reader(block);
  try {
    return Read(reader, value, 1);
  } catch (...) {
    value.Clear();
    throw;
  }
}

ValueFlags TValueCodec::Read(TPayloadReader& reader, TVariant& value, int depth) {
  if (depth > kMaxNesting) throw EError(kTooDeeplyNested);
  ValueFlags flags;
  // Bits 16-31 of the type word are not read.
  auto w = static_cast<VARTYPE>(reader.ReadLong() & 0xFFFF);
  if (w & kByRefFlag) flags.ByReference = true;
  if (w == kByRefFlag) {
    flags.HeldInVariant = true;
    Read(reader, value, depth + 1);
    return flags;
  }
  w &= static_cast<VARTYPE>(~kByRefFlag);
  if (w & kForeignTypeBits) RaiseUnsupportedType(w);
  if (w & kArrayFlag) {
    ReadArray(reader, w & kBaseTypeMask, value, depth);
    return flags;
  }
  switch (w) {
    case VT_EMPTY:
      return flags;
    case VT_NULL:
      value.vt = VT_NULL;
      return flags;
    case VT_BSTR:
      ReadString(reader, value);
      return flags;
    case VT_DISPATCH: {
      const LONG id = reader.ReadLong();
      TComPtr<IDispatch> proxy = FContext.MakeProxy(id);
      if (!proxy) {
        throw EInterpreterError(
            text::Format("Cannot accept the reference to client object %d: this connection makes no proxies", id));
      }
      value.pdispVal = proxy.Detach();
      value.vt = VT_DISPATCH;
      return flags;
    }
    case VT_VARIANT:  // only the exact word 0x4000 carries a variant
    case VT_UNKNOWN:
      RaiseUnsupportedType(w);
    default:
      if (w >= kBaseTypeCount) RaiseUnsupportedType(w);
      if (w == VT_DECIMAL) value.decVal = DECIMAL{};  // travels without content
      reader.ReadExact(&value.llVal, kValueSizes[w]);
      value.vt = w;
      return flags;
  }
}

void TValueCodec::ReadString(TPayloadReader& reader, TVariant& value) {
  const LONG length = reader.ReadLong();
  // A negative count is the empty string and consumes nothing more.
  if (length > 0) {
    if (length > reader.Remaining() / static_cast<LONG>(sizeof(OLECHAR))) TPayloadReader::RaiseTruncated();
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!text) throw EError("Out of memory");
    value.bstrVal = text;
    value.vt = VT_BSTR;
    reader.ReadExact(text, static_cast<std::int64_t>(length) * sizeof(OLECHAR));
  } else {
    value.bstrVal = nullptr;
    value.vt = VT_BSTR;
  }
}

}  // namespace ss::protocol
