// A fixture with the verbs the codec tests share: encode a value to payload
// bytes, decode payload bytes to a value, expect a refusal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "platform/base/Errors.h"
#include "platform/com/Variant.h"
#include "protocol/ValueCodec.h"
#include "support/Bytes.h"
#include "support/Frames.h"
#include "support/TestObjects.h"

namespace ss::protocol::test {

using ss::testing::BlockWithPayload;
using ss::testing::Hex;
using ss::testing::PayloadOf;
using ss::testing::TBytes;
using ss::testing::ToHex;

struct TDecoded {
  com::TVariant Value;
  ValueFlags Flags;
  com::LONG Left = 0;  // payload bytes the decoder did not consume
};

class CodecFixture : public ::testing::Test {
 protected:
  TTestContext FContext;
  TValueCodec FCodec{FContext};

  TBytes Encode(const com::VARIANT& value) {
    auto block = TDataBlock::Create();
    FCodec.WriteValue(value, *block);
    return PayloadOf(*block);
  }

  TDecoded Decode(const TBytes& payload) {
    auto block = BlockWithPayload(payload);
    TDecoded decoded;
    decoded.Flags = FCodec.ReadValue(*block, decoded.Value);
    TBytes rest(payload.size());
    decoded.Left = block->ReadBytes(rest.data(), static_cast<com::LONG>(rest.size()));
    return decoded;
  }

  // Decoding payload must raise exactly E with message; the destination is
  // left Empty.
  template <class E>
  void ExpectRefused(const TBytes& payload, const std::string& message) {
    auto block = BlockWithPayload(payload);
    com::TVariant value(u"stale");
    try {
      FCodec.ReadValue(*block, value);
      ADD_FAILURE() << "accepted " << ToHex(payload);
    } catch (const EError& e) {
      EXPECT_EQ(typeid(e), typeid(E)) << e.what();
      EXPECT_EQ(e.what(), message) << ToHex(payload);
    }
    EXPECT_EQ(value.vt, com::VT_EMPTY);
  }

  template <class E>
  void ExpectWriteRefused(const com::VARIANT& value, const std::string& message) {
    auto block = TDataBlock::Create();
    try {
      FCodec.WriteValue(value, *block);
      ADD_FAILURE() << "written as " << ToHex(PayloadOf(*block));
    } catch (const EError& e) {
      EXPECT_EQ(typeid(e), typeid(E)) << e.what();
      EXPECT_EQ(e.what(), message);
    }
  }
};

}  // namespace ss::protocol::test
