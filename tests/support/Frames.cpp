/*
 * Builds and reads protocol frames for tests in two independent ways. Frame, ValuesOf and
 * GetRecordsRequest go through TValueCodec and a TDataBlock, so they give exactly what the real
 * codec writes and reads. The TPayloadWriter builders and ReadValues work on raw bytes and never
 * touch the codec, so they can check it. FrameOf copies a finished block out of its frame memory,
 * and the other block helpers build on it.
 */
#include "support/Frames.h"

#include <stdexcept>

#include "protocol/ValueCodec.h"
#include "protocol/WireFormat.h"
#include "support/TestObjects.h"

namespace ss::testing {

TBytes FrameOf(protocol::IDataBlock& block) {
  const auto* p = static_cast<const std::uint8_t*>(block.FrameMemory());
  // The copy spans HeaderSize plus PayloadSize bytes from FrameMemory, so header and payload come
  // out together.
  return TBytes(p, p + block.HeaderSize() + block.PayloadSize());
}

TBytes PayloadOf(protocol::IDataBlock& block) {
  TBytes frame = FrameOf(block);
  // Drops the first HeaderSize bytes of the frame copy, leaving only the payload.
  return TBytes(frame.begin() + block.HeaderSize(), frame.end());
}

com::TComPtr<protocol::IDataBlock> BlockWithPayload(const TBytes& bytes) {
  com::TComPtr<protocol::IDataBlock> block = protocol::TDataBlock::Create();
  block->WriteBytes(bytes.data(), static_cast<com::LONG>(bytes.size()));
  return block;
}

TBytes Frame(com::LONG actionWord, const TValues& values) {
  protocol::test::TTestContext context;
  protocol::TValueCodec codec(context);
  auto block = protocol::TDataBlock::Create();
  for (const com::TVariant& value : values) codec.WriteValue(value, *block);
  // The action word is set after the values are written, so FrameOf copies the finished header and
  // payload.
  block->SetActionWord(actionWord);
  return FrameOf(*block);
}

TValues ValuesOf(const TBytes& frame) {
  // A local context would end with the call and leave the returned references without their
  // objects; this shared one is why calls must not overlap.
  static protocol::test::TTestContext context;  // keeps the references a reply carries
  protocol::TValueCodec codec(context);
  auto block = protocol::TDataBlock::Create();
  block->LoadFrame(frame.data(), static_cast<com::LONG>(frame.size()), protocol::ToBool32(true));
  TValues values;
  // Reads until the loaded payload is used up; an empty payload gives an empty vector.
  while (static_cast<protocol::TDataBlock*>(block.Get())->ReadRemaining() > 0) {
    values.emplace_back();
    codec.ReadValue(*block, values.back());
  }
  return values;
}

com::LONG ObjectIdOf(const com::VARIANT& value) {
  protocol::test::TTestDispatch* object = protocol::test::TestObjectOf(value);
  return object ? object->Id() : -1;
}

std::vector<TWireValue> ReadValues(const TBytes& payload) {
  std::vector<TWireValue> values;
  std::size_t at = 0;
  // Takes the next 32-bit word and advances by 4; the size check comes first, so a truncated
  // payload throws instead of reading past the end.
  auto word = [&] {
    if (payload.size() - at < 4) throw std::runtime_error("payload ends inside a value");
    const com::LONG value = LongAt(payload, at);
    at += 4;
    return value;
  };
  while (at < payload.size()) {
    TWireValue value;
    // Only the low 16 bits of the first word carry the type.
    value.Type = static_cast<com::VARTYPE>(word() & 0xFFFF);
    switch (value.Type) {
      // The cases follow the COM VARTYPE codes: Empty and Null carry nothing, while I4, object
      // references (the id) and error codes carry one word.
      case 0:
      case 1:
        break;
      case 3:
      case 9:
      case 10:
        value.Integer = word();
        break;
      case 11:
        if (payload.size() - at < 2) throw std::runtime_error("payload ends inside a boolean");
        // Two bytes; any nonzero byte reads as true (-1), so 0xFF 0x00 is true and 0x00 0x00
        // false.
        value.Integer = payload[at] != 0 || payload[at + 1] != 0 ? -1 : 0;
        at += 2;
        break;
      case 8: {
        const com::LONG count = word();
        // Dividing the bytes left by 2 compares in characters without computing count * 2: with 3
        // bytes left, 3 / 2 = 1 < 2, so a count of 2 throws.
        if (count < 0 || (payload.size() - at) / 2 < static_cast<std::size_t>(count))
          throw std::runtime_error("payload ends inside a string");
        for (com::LONG i = 0; i < count; ++i, at += 2)
          value.Text.push_back(static_cast<char16_t>(payload[at] | payload[at + 1] << 8));
        break;
      }
      default:
        throw std::runtime_error("a value type the tests do not read: " + std::to_string(value.Type));
    }
    values.push_back(std::move(value));
  }
  return values;
}

TBytes CreateRequest(std::u16string_view name) { return TPayloadWriter().Text(name).Frame(0xDA04); }

TBytes LookupRequest(com::LONG objectId, std::u16string_view name) {
  return TPayloadWriter().Integer(objectId).Text(name).Frame(0xDA03);
}

TBytes InvokeRequest(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments) {
  TPayloadWriter writer;
  // Flags 1 and result wanted, then the argument count and a named-argument count of zero.
  writer.Integer(objectId).Integer(dispId).Integer(1 /* method */).Bool(true);
  // Arguments {1, 2} give count 2, named count 0, then the words 2 and 1.
  writer.Integer(static_cast<com::LONG>(arguments.size())).Integer(0);
  // The parameter record holds the last argument first.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) writer.Integer(*it);
  return writer.Frame(0xDA02);
}

TBytes ReleaseRequest(com::LONG objectId) { return TPayloadWriter().Integer(objectId).Frame(0xDA05); }

TBytes GetRecordsRequest(com::LONG objectId, com::DISPID dispId, std::u16string_view provider, com::LONG count,
                         com::LONG options) {
  // RecsOut, Params and OwnerData are locals that the by-reference VARIANTs point at, so they only
  // need to live while the codec writes them below.
  com::LONG recsOut = 0;
  com::TVariant params;
  com::TVariant ownerData;
  com::VARIANT recsOutRef{};
  recsOutRef.vt = com::VT_I4 | com::VT_BYREF;
  recsOutRef.plVal = &recsOut;
  com::VARIANT paramsRef{};
  paramsRef.vt = com::VT_VARIANT | com::VT_BYREF;
  paramsRef.pvarVal = &params;
  com::VARIANT ownerDataRef{};
  ownerDataRef.vt = com::VT_VARIANT | com::VT_BYREF;
  ownerDataRef.pvarVal = &ownerData;

  protocol::test::TTestContext context;
  protocol::TValueCodec codec(context);
  auto block = protocol::TDataBlock::Create();
  // The same head as InvokeRequest, written through the codec: object id, dispatch id, flags 1,
  // result wanted, 7 arguments, no named ones.
  for (com::LONG head : {objectId, dispId, com::LONG{1} /* method */}) codec.WriteValue(I4(head), *block);
  codec.WriteValue(Bool(true), *block);
  codec.WriteValue(I4(7), *block);
  codec.WriteValue(I4(0), *block);
  // The parameter record holds the last argument first.
  codec.WriteValue(ownerDataRef, *block);
  codec.WriteValue(paramsRef, *block);
  codec.WriteValue(Text(u""), *block);
  codec.WriteValue(I4(options), *block);
  codec.WriteValue(recsOutRef, *block);
  codec.WriteValue(I4(count), *block);
  // Provider, the first argument of the call, is written last.
  codec.WriteValue(Text(provider), *block);
  block->SetActionWord(0xDA02);
  return FrameOf(*block);
}

}  // namespace ss::testing
