// Frames for protocol tests, built and read with the real value codec:
// Frame(0xDA02, {values...}) gives the bytes of a request, ValuesOf(frame)
// the values of a reply. Object references read back as TTestDispatch
// objects carrying the id (see TestObjects.h).
#pragma once

#include <vector>

#include "Bytes.h"
#include "TestObjects.h"
#include "platform/com/Variant.h"
#include "protocol/DataBlock.h"
#include "protocol/ValueCodec.h"
#include "protocol/WireFormat.h"

namespace ss::protocol::test {

using TValues = std::vector<com::TVariant>;

inline TBytes Frame(com::LONG actionWord, const TValues& values) {
  TTestContext context;
  TValueCodec codec(context);
  auto block = TDataBlock::Create();
  for (const com::TVariant& value : values) codec.WriteValue(value, *block);
  block->SetActionWord(actionWord);
  return FrameOf(*block);
}

inline com::LONG ActionWordOf(const TBytes& frame) { return ReadLong(frame.data()); }

// Every value of the frame's payload, in order.
inline TValues ValuesOf(const TBytes& frame) {
  static TTestContext context;  // keeps the references a reply carries
  TValueCodec codec(context);
  auto block = TDataBlock::Create();
  block->LoadFrame(frame.data(), static_cast<com::LONG>(frame.size()), ToBool32(true));
  TValues values;
  while (static_cast<TDataBlock*>(block.Get())->ReadRemaining() > 0) {
    values.emplace_back();
    codec.ReadValue(*block, values.back());
  }
  return values;
}

// The id an object reference in a reply carries.
inline com::LONG ObjectIdOf(const com::VARIANT& value) {
  TTestDispatch* object = TestObjectOf(value);
  return object ? object->Id() : -1;
}

// Values for requests.
inline com::TVariant I4(com::LONG value) { return com::TVariant(value); }
inline com::TVariant Bool(bool value) { return com::TVariant(value); }
inline com::TVariant Text(std::u16string_view value) { return com::TVariant(value); }

}  // namespace ss::protocol::test
