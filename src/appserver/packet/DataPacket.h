// The data packet codec: field descriptors, values, a row encoder, packet
// assembly into one VT_ARRAY | VT_UI1 value, and a reader that checks every
// count and length against the bytes that are there. The layout is in
// DataPacketFormat.h and docs/datapacket.md. This codec knows nothing of the
// database: providers fill it (ProviderRows.h), clients and tests read it.
//
// Text inside a packet (names, text values) is UTF-8.
//
// Value types; one thread at a time. A TPacketValue read from a packet points
// into the packet's bytes, which must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/packet/DataPacketFormat.h"
#include "appserver/packet/PacketBytes.h"
#include "platform/com/Variant.h"

namespace ss::appserver::packet {

struct TPacketField {
  std::string Name;
  TFieldType Type = TFieldType::Null;
  std::uint8_t Flags = kFieldNullable;
  std::uint32_t Size = 0;    // bytes as stored (text: the column's byte length)
  std::int8_t Scale = 0;     // Numeric: power of ten (0 or negative)
  std::string OriginTable;   // with kFlagMetadata: table or view, "" for expressions
  std::string OriginColumn;  // with kFlagMetadata: column, "" for expressions

  bool Nullable() const noexcept { return (Flags & kFieldNullable) != 0; }
  bool Key() const noexcept { return (Flags & kFieldKey) != 0; }
  bool ReadOnly() const noexcept { return (Flags & kFieldReadOnly) != 0; }
  bool Binary() const noexcept { return (Flags & kFieldBinary) != 0; }
};

// One value of a field. Which members count depends on the field's type.
struct TPacketValue {
  bool IsNull = true;
  std::int64_t Integer = 0;  // SmallInt, Integer, BigInt, Numeric (unscaled), Boolean (0/1)
  double Real = 0;           // Float, Double
  std::int32_t Days = 0;     // Date, Timestamp
  std::uint32_t Ticks = 0;   // Time, Timestamp
  std::string_view Bytes;    // Char, VarChar, TextBlob, Blob

  static TPacketValue Null() { return {}; }
  static TPacketValue Int(std::int64_t value) {
    TPacketValue v;
    v.IsNull = false;
    v.Integer = value;
    return v;
  }
  static TPacketValue Real64(double value) {
    TPacketValue v;
    v.IsNull = false;
    v.Real = value;
    return v;
  }
  static TPacketValue Text(std::string_view bytes) {
    TPacketValue v;
    v.IsNull = false;
    v.Bytes = bytes;
    return v;
  }
  static TPacketValue DateTime(std::int32_t days, std::uint32_t ticks) {
    TPacketValue v;
    v.IsNull = false;
    v.Days = days;
    v.Ticks = ticks;
    return v;
  }
};

// True for the types whose values are a 4-byte length and bytes.
bool IsVariableLength(TFieldType type) noexcept;
// The type's name as the documentation writes it ("VARCHAR", "NUMERIC", ...).
const char* FieldTypeName(TFieldType type) noexcept;

// Encodes rows one after another into a byte buffer it owns, remembering
// where each row ends so that rows can be handed out in pages.
class TRowEncoder {
 public:
  explicit TRowEncoder(std::size_t fieldCount) : FFieldCount(fieldCount), FBitmapBytes(BitmapBytes(fieldCount)) {}

  // Capacity kept for the next rows once every row held was handed out;
  // more is given back.
  static constexpr std::size_t kKeptCapacity = 256 * 1024;

  std::size_t FieldCount() const noexcept { return FFieldCount; }
  std::size_t RowCount() const noexcept { return FRowEnds.size() - FFirstRow; }
  // Bytes of the rows held.
  std::size_t ByteSize() const noexcept { return FBytes.size() - FirstOffset(); }

  // A row: BeginRow, then for each field in order either SetNull(i) or its
  // value (nothing for a null), then EndRow.
  void BeginRow();
  void SetNull(std::size_t field) noexcept {
    FBytes[FRowStart + field / 8] = static_cast<char>(FBytes[FRowStart + field / 8] | (1 << (field % 8)));
  }
  void PutInt16(std::int16_t value) { Put(value); }
  void PutInt32(std::int32_t value) { Put(value); }
  void PutInt64(std::int64_t value) { Put(value); }
  void PutUInt32(std::uint32_t value) { Put(value); }
  void PutFloat(float value) { Put(value); }
  void PutDouble(double value) { Put(value); }
  void PutBoolean(bool value) { FBytes.push_back(value ? '\1' : '\0'); }
  // A 4-byte length and the bytes.
  void PutBytes(std::string_view bytes);
  // Appends room for a 4-byte length and `capacity` bytes, for writers that
  // produce the bytes in place; returns where the bytes start. CommitBytes
  // then gives the number actually written (at most capacity).
  char* ReserveBytes(std::size_t capacity);
  void CommitBytes(std::size_t written) noexcept;
  // A value of any type (by the field's type); a null value sets its bit.
  void PutValue(std::size_t field, TFieldType type, const TPacketValue& value);
  void EndRow() { FRowEnds.push_back(FBytes.size()); }
  // Bytes the row being written holds so far.
  std::size_t CurrentRowBytes() const noexcept { return FBytes.size() - FRowStart; }

  // The bytes of the first `rows` rows held.
  std::string_view Front(std::size_t rows) const noexcept;
  // The bytes of every row held, for a caller that hands them all out and
  // gives their memory back while it copies them (PacketVariantReleasing);
  // Clear (or DropFront of every row) must follow before anything else.
  std::span<char> AllRowsToRelease() noexcept;
  // Forgets the first `rows` rows (after they were handed out).
  void DropFront(std::size_t rows) noexcept;
  void Clear() noexcept;

 private:
  template <class T>
  void Put(T value) {
    TByteSink(FBytes).Put(value);
  }
  std::size_t FirstOffset() const noexcept { return FFirstRow == 0 ? 0 : FRowEnds[FFirstRow - 1]; }

  std::size_t FFieldCount;
  std::size_t FBitmapBytes;
  std::string FBytes;
  std::vector<std::size_t> FRowEnds;  // offset after each row
  std::size_t FFirstRow = 0;          // rows before it were handed out
  std::size_t FRowStart = 0;
  std::size_t FReservedAt = 0;
};

// The header and field descriptors of a packet.
std::string PacketPrefix(TPacketKind kind, std::uint8_t flags, const std::vector<TPacketField>& fields,
                         std::uint32_t rowCount);
// A packet (prefix + row bytes) as one VT_ARRAY | VT_UI1 value.
com::TVariant PacketVariant(std::string_view prefix, std::string_view rows);
// The same from rows the caller discards afterwards: their memory goes back
// to the system as they are copied (base::CopyReleasingSource), so the rows
// and the packet never both hold all the bytes. When it raises, the rows
// are untouched.
com::TVariant PacketVariantReleasing(std::string_view prefix, std::span<char> rows);

// The bytes of a packet held by a variant: VT_ARRAY | VT_UI1 of one
// dimension, also by reference or inside a by-reference variant. Holds the
// array locked (and so alive) while it exists. Raises EError "<what>: the
// value is not a byte array" for anything else.
class TPacketBytes {
 public:
  TPacketBytes(const com::VARIANT& value, const char* what);
  ~TPacketBytes();
  TPacketBytes(const TPacketBytes&) = delete;
  TPacketBytes& operator=(const TPacketBytes&) = delete;
  std::string_view Bytes() const noexcept { return FBytes; }

 private:
  com::SAFEARRAY* FArray = nullptr;
  std::string_view FBytes;
};

// A delta record: which fields it carries (Present) and their values.
struct TDeltaRecord {
  std::vector<bool> Present;
  std::vector<TPacketValue> Values;
};

struct TDeltaChange {
  TChangeKind Kind = TChangeKind::Insert;
  TDeltaRecord Original;  // Delete, Modify
  TDeltaRecord Current;   // Insert, Modify
};

// Reads a packet. The constructor checks the header and reads the field
// descriptors; rows or changes are then read one at a time. Every failure
// raises EError "Invalid data packet: ..." ("Invalid delta packet: ..." for
// a delta) naming what is wrong; nothing is reserved by a count the packet
// declares.
class TDataPacketReader {
 public:
  explicit TDataPacketReader(std::string_view packet);
  // A packet that must be of the kind `expected` (messages name that kind).
  TDataPacketReader(std::string_view packet, TPacketKind expected);

  TPacketKind Kind() const noexcept { return FKind; }
  std::uint8_t Flags() const noexcept { return FFlags; }
  bool EndOfData() const noexcept { return (FFlags & kFlagEndOfData) != 0; }
  bool HasMetadata() const noexcept { return (FFlags & kFlagMetadata) != 0; }
  bool RolledBack() const noexcept { return (FFlags & kFlagRolledBack) != 0; }
  const std::vector<TPacketField>& Fields() const noexcept { return FFields; }
  std::uint32_t RowCount() const noexcept { return FRowCount; }

  // The next row of a data packet into values (one per field); false after
  // the last, once the packet has been checked to end there.
  bool NextRow(std::vector<TPacketValue>& values);
  // The next change of a delta packet; false after the last.
  bool NextChange(TDeltaChange& change);

 private:
  void Parse(std::optional<TPacketKind> expected);
  void ReadValue(TFieldType type, TPacketValue& value);
  void ReadRecord(TDeltaRecord& record);
  bool Finished();

  std::string_view FPacket;
  const char* FWhat;
  std::size_t FOffset = 0;
  TPacketKind FKind = TPacketKind::Data;
  std::uint8_t FFlags = 0;
  std::uint32_t FRowCount = 0;
  std::uint32_t FRowsRead = 0;
  std::vector<TPacketField> FFields;
};

// Builds a delta packet, for clients and tests: the fields first (their
// Key flags choose how rows are found), then the changes in the order they
// are to be applied.
class TDeltaPacketWriter {
 public:
  explicit TDeltaPacketWriter(std::vector<TPacketField> fields);

  // Records give one value per field; Present (when not empty) says which
  // fields the record carries.
  void AddInsert(const TDeltaRecord& current);
  void AddDelete(const TDeltaRecord& original);
  void AddModify(const TDeltaRecord& original, const TDeltaRecord& current);

  std::string Bytes() const;
  com::TVariant Variant() const;

 private:
  void PutRecord(const TDeltaRecord& record);

  std::vector<TPacketField> FFields;
  std::string FChanges;
  std::uint32_t FCount = 0;
};

}  // namespace ss::appserver::packet
