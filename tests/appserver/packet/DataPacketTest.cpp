// The data packet codec without a database: every type written and read
// back, nulls, paging of encoded rows, delta records with presence, and
// packets from an untrusted peer refused with a message (never a crash or a
// read past the end).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "appserver/packet/DataPacket.h"

namespace ss::appserver::packet {
namespace {

// Flags default to kFieldNullable alone, so a field can hold nulls unless the caller passes its
// own flags; passing kFieldKey replaces that default instead of adding to it, which is why a key
// field made here reads back as not nullable.
TPacketField Field(std::string name, TFieldType type, std::uint8_t flags = kFieldNullable, std::int8_t scale = 0) {
  TPacketField field;
  field.Name = std::move(name);
  field.Type = type;
  field.Flags = flags;
  field.Scale = scale;
  return field;
}

// The row count written into the header and the bytes appended after it both come from the same
// RowCount(), so the packet declares exactly the rows it carries; the cast is there because
// PacketPrefix takes the count as a 32-bit value.
std::string Packet(const std::vector<TPacketField>& fields, const TRowEncoder& rows, std::uint8_t flags = 0) {
  return PacketPrefix(TPacketKind::Data, flags, fields, static_cast<std::uint32_t>(rows.RowCount())) +
         std::string(rows.Front(rows.RowCount()));
}

// One field type paired with the value written for it and expected back from the reader.
struct TTypeCase {
  TFieldType Type;
  TPacketValue Value;
};

TEST(DataPacketTest, EveryTypeRoundTrips) {
  // 70000 bytes is more than a 16-bit length can count, so the round trip passing shows the
  // value's length is not kept in 16 bits.
  const std::string blob(70000, '\xAB');
  const std::vector<TTypeCase> cases{
      {TFieldType::SmallInt, TPacketValue::Int(-32768)},
      {TFieldType::Integer, TPacketValue::Int(std::numeric_limits<std::int32_t>::min())},
      {TFieldType::BigInt, TPacketValue::Int(std::numeric_limits<std::int64_t>::max())},
      {TFieldType::Numeric, TPacketValue::Int(1234567)},
      {TFieldType::Float, TPacketValue::Real64(1.5)},
      {TFieldType::Double, TPacketValue::Real64(-0.1)},
      {TFieldType::Date, TPacketValue::DateTime(58849, 0)},
      {TFieldType::Time, TPacketValue::DateTime(0, 863999999)},
      {TFieldType::Timestamp, TPacketValue::DateTime(-678575, 1)},
      {TFieldType::Char, TPacketValue::Text("ab  ")},
      {TFieldType::VarChar, TPacketValue::Text("\xE4\xB8\xAD\xE6\x96\x87")},
      {TFieldType::Boolean, TPacketValue::Int(1)},
      {TFieldType::TextBlob, TPacketValue::Text("")},
      {TFieldType::Blob, TPacketValue::Text(blob)},
  };
  std::vector<TPacketField> fields;
  for (std::size_t i = 0; i < cases.size(); ++i) fields.push_back(Field("F" + std::to_string(i), cases[i].Type));
  // Set after the loop so only the NUMERIC field gets a scale; a negative scale must survive the
  // header, as checked after reading.
  fields[3].Scale = -2;
  // The encoder is sized by the number of fields; each row is bracketed by BeginRow and EndRow,
  // and values are put by field index.
  TRowEncoder rows(fields.size());
  rows.BeginRow();
  for (std::size_t i = 0; i < cases.size(); ++i) rows.PutValue(i, cases[i].Type, cases[i].Value);
  rows.EndRow();
  rows.BeginRow();  // a row of nulls
  for (std::size_t i = 0; i < cases.size(); ++i) rows.SetNull(i);
  rows.EndRow();

  // kFlagEndOfData is set in the header and comes back through EndOfData().
  const std::string bytes = Packet(fields, rows, kFlagEndOfData);
  TDataPacketReader reader(bytes);
  ASSERT_EQ(reader.Fields().size(), cases.size());
  EXPECT_TRUE(reader.EndOfData());
  EXPECT_EQ(reader.Fields()[3].Scale, -2);
  std::vector<TPacketValue> row;
  ASSERT_TRUE(reader.NextRow(row));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(FieldTypeName(cases[i].Type));
    const TPacketValue& want = cases[i].Value;
    ASSERT_FALSE(row[i].IsNull);
    EXPECT_EQ(row[i].Integer, want.Integer);
    EXPECT_EQ(row[i].Real, want.Real);
    // A Time value keeps only its ticks and a Date only its days, so the part a type does not
    // store is expected to read back as zero rather than as the value written.
    EXPECT_EQ(row[i].Days, cases[i].Type == TFieldType::Time ? 0 : want.Days);
    EXPECT_EQ(row[i].Ticks, cases[i].Type == TFieldType::Date ? 0u : want.Ticks);
    EXPECT_EQ(row[i].Bytes, want.Bytes);
  }
  ASSERT_TRUE(reader.NextRow(row));
  for (const TPacketValue& value : row) EXPECT_TRUE(value.IsNull);
  // The header declared two rows, so a third call reports the end instead of reading on.
  EXPECT_FALSE(reader.NextRow(row));
}

TEST(DataPacketTest, MetadataTravelsOnlyWhenFlagged) {
  TPacketField field = Field("ID", TFieldType::Integer, kFieldKey);
  field.OriginTable = "T";
  field.OriginColumn = "ID";
  // No rows are encoded; the test is about the header alone.
  TRowEncoder rows(1);
  // The same field is written once without and once with kFlagMetadata: the origin table and
  // column travel only with the flag, while the key and nullable bits travel either way.
  for (std::uint8_t flags : {std::uint8_t{0}, kFlagMetadata}) {
    const std::string bytes = Packet({field}, rows, flags);
    TDataPacketReader reader(bytes);
    EXPECT_EQ(reader.Fields()[0].OriginTable, flags != 0 ? "T" : "");
    EXPECT_EQ(reader.Fields()[0].OriginColumn, flags != 0 ? "ID" : "");
    EXPECT_TRUE(reader.Fields()[0].Key());
    EXPECT_FALSE(reader.Fields()[0].Nullable());
  }
}

TEST(DataPacketTest, EncodedRowsAreHandedOutInPages) {
  TRowEncoder rows(1);
  for (int i = 0; i < 10; ++i) {
    rows.BeginRow();
    rows.PutInt32(i);
    rows.EndRow();
  }
  const std::vector<TPacketField> fields{Field("N", TFieldType::Integer)};
  std::vector<int> seen;
  while (rows.RowCount() > 0) {
    // Ten rows in pages of at most three gives pages of 3, 3, 3 and 1, so the last page is the
    // short remainder.
    const std::size_t page = std::min<std::size_t>(3, rows.RowCount());
    const std::string bytes = PacketPrefix(TPacketKind::Data, 0, fields, static_cast<std::uint32_t>(page)) +
                              std::string(rows.Front(page));
    // The page's bytes were already copied into a string by the line above, so dropping them from
    // the encoder cannot affect the packet being read.
    rows.DropFront(page);
    TDataPacketReader reader(bytes);
    std::vector<TPacketValue> row;
    while (reader.NextRow(row)) seen.push_back(static_cast<int>(row[0].Integer));
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Every row has been dropped page by page, so no encoded bytes remain.
  EXPECT_EQ(rows.ByteSize(), 0u);
}

TEST(DataPacketTest, BytesWrittenInPlaceKeepTheirLength) {
  TRowEncoder rows(1);
  rows.BeginRow();
  // Room for up to 10 bytes is reserved inside the row, but only the 3 committed bytes count as
  // the value's length.
  char* at = rows.ReserveBytes(10);
  std::memcpy(at, "abc", 3);
  rows.CommitBytes(3);
  rows.EndRow();
  const std::string bytes = Packet({Field("S", TFieldType::VarChar)}, rows);
  TDataPacketReader reader(bytes);
  std::vector<TPacketValue> row;
  ASSERT_TRUE(reader.NextRow(row));
  EXPECT_EQ(row[0].Bytes, "abc");
  EXPECT_FALSE(reader.NextRow(row));
}

TEST(DataPacketTest, VariantHoldsThePacketAsBytes) {
  TRowEncoder rows(1);
  rows.BeginRow();
  rows.PutInt16(7);
  rows.EndRow();
  const std::vector<TPacketField> fields{Field("N", TFieldType::SmallInt)};
  // The header and the first encoded row are joined into one variant holding a byte array.
  const com::TVariant value = PacketVariant(PacketPrefix(TPacketKind::Data, 0, fields, 1), rows.Front(1));
  ASSERT_EQ(value.vt, com::VT_ARRAY | com::VT_UI1);
  // A by-reference variant pointing at the array variant, to show TPacketBytes follows the
  // reference as well as taking the array directly.
  com::TVariant byRef;
  byRef.vt = com::VT_BYREF | com::VT_VARIANT;
  byRef.pvarVal = const_cast<com::TVariant*>(&value);
  for (const com::VARIANT* holder : {static_cast<const com::VARIANT*>(&value), static_cast<const com::VARIANT*>(&byRef)}) {
    TPacketBytes bytes(*holder, "Data");
    TDataPacketReader reader(bytes.Bytes());
    std::vector<TPacketValue> row;
    ASSERT_TRUE(reader.NextRow(row));
    EXPECT_EQ(row[0].Integer, 7);
  }
  byRef.vt = com::VT_EMPTY;  // it only pointed at value
  // A variant holding an integer instead of a byte array is refused with an EError.
  EXPECT_THROW(TPacketBytes(com::TVariant(std::int32_t{5}), "Data"), EError);
}

TEST(DataPacketTest, APageOfEveryRowHeldReadsTheSameWhenItsRowsAreReleased) {
  // Large enough for the rows' memory to be handed back while it is copied.
  constexpr int kRows = 40'000;
  const std::string text(60, 'x');
  // Two encoders are filled identically: one is turned into a packet by copying its rows, the
  // other by releasing them, and the two packets must be byte-for-byte equal.
  TRowEncoder copied(2);
  TRowEncoder released(2);
  for (TRowEncoder* rows : {&copied, &released}) {
    for (int i = 0; i < kRows; ++i) {
      rows->BeginRow();
      rows->PutInt32(i);
      rows->PutBytes(text);
      rows->EndRow();
    }
  }
  const std::vector<TPacketField> fields{Field("N", TFieldType::Integer), Field("S", TFieldType::VarChar)};
  const std::string prefix = PacketPrefix(TPacketKind::Data, kFlagEndOfData, fields, kRows);
  const com::TVariant expected = PacketVariant(prefix, copied.Front(kRows));
  // The rows are handed over for release first and dropped from the encoder only after the variant
  // is built.
  const com::TVariant value = PacketVariantReleasing(prefix, released.AllRowsToRelease());
  released.DropFront(kRows);
  EXPECT_EQ(released.RowCount(), 0u);
  TPacketBytes expectedBytes(expected, "Data");
  TPacketBytes valueBytes(value, "Data");
  // Each row is 1 bitmap byte, a 4-byte integer, a 4-byte length and 60 text bytes, which is 69
  // bytes; 40000 rows come to 2,760,000 bytes, more than 2 MiB.
  ASSERT_GT(valueBytes.Bytes().size(), 2u * 1024 * 1024);
  EXPECT_TRUE(valueBytes.Bytes() == expectedBytes.Bytes());
  // The encoder goes on with fresh rows.
  released.BeginRow();
  released.PutInt32(1);
  released.PutBytes("y");
  released.EndRow();
  // A fresh row is 1 bitmap byte, a 4-byte integer, a 4-byte length and the single byte "y", 10
  // bytes, so Front(1) sees only the new row and nothing left over from the released ones.
  EXPECT_EQ(released.Front(1).size(), 1u + 4 + 4 + 1);
}

TEST(DataPacketTest, DeltaRecordsKeepPresenceAndNulls) {
  const std::vector<TPacketField> fields{Field("ID", TFieldType::Integer, kFieldKey), Field("S", TFieldType::VarChar),
                                         Field("D", TFieldType::Double)};
  TDeltaPacketWriter writer(fields);
  // An empty presence list means every field is present, as the reader reports back.
  writer.AddInsert({{}, {TPacketValue::Int(1), TPacketValue::Text("x"), TPacketValue::Null()}});
  // A delete carries only the key's original value; the other fields are marked absent.
  writer.AddDelete({{true, false, false}, {TPacketValue::Int(2), {}, {}}});
  // A modify carries the whole original record and, as the current record, only the changed field.
  writer.AddModify({{}, {TPacketValue::Int(3), TPacketValue::Null(), TPacketValue::Real64(2.5)}},
                   {{false, true, false}, {{}, TPacketValue::Text("new"), {}}});
  const std::string bytes = writer.Bytes();
  TDataPacketReader reader(bytes);
  ASSERT_EQ(reader.Kind(), TPacketKind::Delta);
  // In a delta packet the header's row count counts changes, one per Add call.
  ASSERT_EQ(reader.RowCount(), 3u);
  TDeltaChange change;
  ASSERT_TRUE(reader.NextChange(change));
  EXPECT_EQ(change.Kind, TChangeKind::Insert);
  EXPECT_EQ(change.Current.Present, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(change.Current.Values[1].Bytes, "x");
  EXPECT_TRUE(change.Current.Values[2].IsNull);
  ASSERT_TRUE(reader.NextChange(change));
  EXPECT_EQ(change.Kind, TChangeKind::Delete);
  EXPECT_EQ(change.Original.Present, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(change.Original.Values[0].Integer, 2);
  ASSERT_TRUE(reader.NextChange(change));
  EXPECT_EQ(change.Kind, TChangeKind::Modify);
  EXPECT_TRUE(change.Original.Values[1].IsNull);
  EXPECT_EQ(change.Original.Values[2].Real, 2.5);
  EXPECT_EQ(change.Current.Present, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(change.Current.Values[1].Bytes, "new");
  EXPECT_FALSE(reader.NextChange(change));
  std::vector<TPacketValue> row;
  // A delta packet holds changes, not rows, so asking it for a row throws.
  EXPECT_THROW(TDataPacketReader(bytes).NextRow(row), EError);
}

// ---- untrusted packets --------------------------------------------------------

std::string SamplePacket() {
  // Three fields of different kinds give each row an integer, a length-prefixed string and a
  // one-byte boolean.
  const std::vector<TPacketField> fields{Field("ID", TFieldType::Integer), Field("S", TFieldType::VarChar),
                                         Field("B", TFieldType::Boolean)};
  TRowEncoder rows(fields.size());
  for (int i = 0; i < 3; ++i) {
    rows.BeginRow();
    rows.PutInt32(i);
    rows.PutBytes("text");
    rows.PutBoolean(true);
    rows.EndRow();
  }
  // kFlagMetadata makes the header carry the origin strings too, so the truncation test also cuts
  // through them.
  return Packet(fields, rows, kFlagMetadata);
}

// Reads every row; the message of the failure, or "" when it was read whole.
std::string ReadFailure(std::string_view bytes) {
  try {
    TDataPacketReader reader(bytes);
    std::vector<TPacketValue> row;
    // Every row is drained so that a value cut short in the last row, or bytes left after it,
    // raise an error here.
    while (reader.NextRow(row)) {
    }
    return "";
  } catch (const EError& error) {
    return error.what();
  }
}

TEST(DataPacketTest, EveryTruncationIsRefused) {
  const std::string bytes = SamplePacket();
  ASSERT_EQ(ReadFailure(bytes), "");
  // Every prefix shorter than the whole packet, from the empty string up, must fail with the
  // packet error prefix; rfind at position 0 returning 0 means the message starts with it.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const std::string message = ReadFailure(bytes.substr(0, length));
    EXPECT_EQ(message.rfind("Invalid data packet: ", 0), 0u) << length << ": " << message;
  }
}

struct TCorruption {
  const char* Name;
  // Where the replacement bytes are written over the sample packet; the last case computes its
  // offset instead.
  std::size_t Offset;
  std::string Bytes;
  const char* Message;
};

TEST(DataPacketTest, CorruptHeadersAndValuesAreNamed) {
  // Multi-byte header values are little-endian: "\x01\x20" is 0x2001, 8193 fields, over the 4096
  // limit. A row count of 2 over three encoded rows leaves bytes after the last row, so only the
  // message prefix is fixed for it.
  const std::vector<TCorruption> cases{
      {"magic", 0, "XSDP", "Invalid data packet: it does not begin with \"SSDP\""},
      {"version", 4, std::string("\x02\x00", 2), "Invalid data packet: version 2 is not supported"},
      {"kind", 6, "\x07", "Invalid data packet: unknown packet kind 7"},
      {"field count", 8, std::string("\x01\x20", 2), "Invalid data packet: 8193 fields are more than 4096"},
      {"field type", 16, "\x0F", "Invalid data packet: field 1 has unknown type 15"},
      {"row count", 12, std::string("\x02\x00\x00\x00", 4), "Invalid data packet: "},
      {"string length", 0, "", "Invalid data packet: a value runs past the end of the packet"},
  };
  for (const TCorruption& c : cases) {
    std::string bytes = SamplePacket();
    if (std::string_view(c.Name) == "string length") {
      // The first row's VARCHAR length (after the 1-byte bitmap and the integer).
      const std::size_t rowsAt = bytes.size() - 3 * (1 + 4 + 4 + 4 + 1);
      // 0x7FFFFFFF little-endian as the first string's length, far past the end of the packet.
      bytes.replace(rowsAt + 1 + 4, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    } else {
      bytes.replace(c.Offset, c.Bytes.size(), c.Bytes);
    }
    const std::string message = ReadFailure(bytes);
    EXPECT_EQ(message.substr(0, std::strlen(c.Message)), c.Message) << c.Name << ": " << message;
  }
  // One byte past the last row is refused rather than ignored.
  std::string extra = SamplePacket() + "!";
  EXPECT_EQ(ReadFailure(extra), "Invalid data packet: 1 bytes follow the last row");
  std::string boolean = SamplePacket();
  // The final byte of the packet is the third row's boolean, and only 0 and 1 are accepted.
  boolean.back() = '\x02';
  EXPECT_EQ(ReadFailure(boolean), "Invalid data packet: a boolean value is neither 0 nor 1");
}

TEST(DataPacketTest, HugeDeclaredCountsReserveNothing) {
  // A header that declares 4 billion rows over no bytes fails at the first row.
  std::string bytes = PacketPrefix(TPacketKind::Delta, 0, {Field("ID", TFieldType::Integer)}, 0xFFFFFFFFu);
  TDataPacketReader reader(bytes);
  TDeltaChange change;
  try {
    reader.NextChange(change);
    // Reached only if NextChange returned instead of throwing.
    FAIL() << "read a change from nothing";
  } catch (const EError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Invalid delta packet: a value runs past the end", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace ss::appserver::packet
