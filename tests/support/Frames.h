// Frames for the tests, two ways:
//  - through the real value codec: Frame(0xDA02, {values...}) gives the bytes
//    of a request, ValuesOf(frame) the values of a reply (object references
//    read back as TTestDispatch objects carrying the id, see TestObjects.h);
//  - byte for byte as a client writes them, without the codec: TPayloadWriter
//    and the request builders, and ReadValues for the reply values the
//    serving tests look at, so those tests check the wire on their own.
// Header and Frames.cpp; any thread (ValuesOf keeps its references in one
// context, so one thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Variant.h"
#include "protocol/DataBlock.h"
#include "support/Bytes.h"

namespace ss::testing {

// ---- Through the value codec ------------------------------------------------

using TValues = std::vector<com::TVariant>;

// The whole frame of a block (length stamped).
TBytes FrameOf(protocol::IDataBlock& block);
// The payload of a block.
TBytes PayloadOf(protocol::IDataBlock& block);
// A new block whose payload holds bytes, ready to be read.
com::TComPtr<protocol::IDataBlock> BlockWithPayload(const TBytes& bytes);

TBytes Frame(com::LONG actionWord, const TValues& values);
inline com::LONG ActionWordOf(const TBytes& frame) { return LongAt(frame, 0); }
// Every value of the frame's payload, in order.
TValues ValuesOf(const TBytes& frame);
// The id an object reference in a reply carries; -1 for anything else.
com::LONG ObjectIdOf(const com::VARIANT& value);

// Values for requests.
inline com::TVariant I4(com::LONG value) { return com::TVariant(value); }
inline com::TVariant Bool(bool value) { return com::TVariant(value); }
inline com::TVariant Text(std::u16string_view value) { return com::TVariant(value); }

// ---- Byte for byte ------------------------------------------------------------
// Only the value types the serving tests use are known (Empty, Null,
// integer, string, object reference, error code, boolean).

struct TWireValue {
  com::VARTYPE Type = 0;
  com::LONG Integer = 0;  // integer, boolean (-1/0), object id, error code
  std::u16string Text;    // string
};

struct TFrame {
  com::LONG ActionWord = 0;
  TBytes Payload;
};

class TPayloadWriter {
 public:
  TPayloadWriter& Integer(com::LONG value) {
    AppendLong(FBytes, 3);
    AppendLong(FBytes, value);
    return *this;
  }
  TPayloadWriter& Bool(bool value) {
    AppendLong(FBytes, 11);
    FBytes.push_back(value ? 0xFF : 0);
    FBytes.push_back(value ? 0xFF : 0);
    return *this;
  }
  TPayloadWriter& Text(std::u16string_view text) {
    AppendLong(FBytes, 8);
    AppendLong(FBytes, static_cast<com::LONG>(text.size()));
    for (char16_t c : text) {
      FBytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      FBytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return *this;
  }
  // The whole frame: header and payload.
  TBytes Frame(com::LONG actionWord) const {
    TBytes frame;
    AppendLong(frame, actionWord);
    AppendLong(frame, static_cast<com::LONG>(FBytes.size()));
    return frame + FBytes;
  }

 private:
  TBytes FBytes;
};

// Reads the values of a payload; raises std::runtime_error on anything else.
std::vector<TWireValue> ReadValues(const TBytes& payload);

// Requests of the protocol.
TBytes CreateRequest(std::u16string_view name);
TBytes LookupRequest(com::LONG objectId, std::u16string_view name);
// A method call with integer arguments (given in call order) and the result
// wanted.
TBytes InvokeRequest(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments);
TBytes ReleaseRequest(com::LONG objectId);
// AS_GetRecords(provider, count, out RecsOut, options, "", var Params, var
// OwnerData) on the object, as a client sends it (through the value codec):
// the by-reference arguments travel by reference, Params and OwnerData Empty.
TBytes GetRecordsRequest(com::LONG objectId, com::DISPID dispId, std::u16string_view provider, com::LONG count,
                         com::LONG options = 0);

}  // namespace ss::testing
