/*
 * Writes and reads a binary data packet that carries either rows or changes. A packet opens with a
 * fixed header (magic, version, kind, flags, field count, a reserved word and a row count),
 * followed by one descriptor per field and then the rows. Each row starts with a bitmap that marks
 * null fields, and null fields take no value bytes. TRowEncoder gathers rows into one buffer and
 * records where each row ends, so a caller can send the front rows, drop them, or release all that
 * remain; PacketPrefix builds the header and descriptors, and PacketVariant copies both into a COM
 * byte array. On input, TPacketBytes locks a byte array, and TDataPacketReader checks the header
 * and then walks the rows or changes in order through a running offset. TDeltaPacketWriter builds
 * change packets with the same value encoding.
 */
#include "appserver/packet/DataPacket.h"

#include <algorithm>
#include <cstring>

#include "appserver/packet/PacketBytes.h"
#include "platform/base/ReleasingCopy.h"
#include "platform/com/OleAuto.h"

namespace ss::appserver::packet {

using namespace com;

// These four types are the ones PutValue writes with a 32-bit length prefix; every other type has
// a fixed width.
bool IsVariableLength(TFieldType type) noexcept {
  switch (type) {
    case TFieldType::Char:
    case TFieldType::VarChar:
    case TFieldType::TextBlob:
    case TFieldType::Blob:
      return true;
    default:
      return false;
  }
}

// The switch returns for each enumerator, so "?" is reached only by a value outside the enum, such
// as one cast from an unchecked byte.
const char* FieldTypeName(TFieldType type) noexcept {
  switch (type) {
    case TFieldType::Null: return "NULL";
    case TFieldType::SmallInt: return "SMALLINT";
    case TFieldType::Integer: return "INTEGER";
    case TFieldType::BigInt: return "BIGINT";
    case TFieldType::Numeric: return "NUMERIC";
    case TFieldType::Float: return "FLOAT";
    case TFieldType::Double: return "DOUBLE";
    case TFieldType::Date: return "DATE";
    case TFieldType::Time: return "TIME";
    case TFieldType::Timestamp: return "TIMESTAMP";
    case TFieldType::Char: return "CHAR";
    case TFieldType::VarChar: return "VARCHAR";
    case TFieldType::Boolean: return "BOOLEAN";
    case TFieldType::TextBlob: return "BLOB TEXT";
    case TFieldType::Blob: return "BLOB";
  }
  return "?";
}

// ---- TRowEncoder -----------------------------------------------------------

void TRowEncoder::BeginRow() {
  // The bitmap starts as zero bytes, so every field counts as not null until it is marked.
  FRowStart = FBytes.size();
  FBytes.append(FBitmapBytes, '\0');
}

void TRowEncoder::PutBytes(std::string_view bytes) {
  // The length prefix is 32 bits wide, so a longer value is refused rather than cut short.
  if (bytes.size() > UINT32_MAX) throw EError("A value is too large for a data packet");
  TByteSink(FBytes).PutLongBytes(bytes);
}

// The caller writes the value in place at the returned pointer and must then call CommitBytes with
// a count no larger than capacity. For example, reserving 100 bytes at size 20 grows the buffer to
// 124 and returns offset 24; committing 30 writes the prefix 30 and trims the buffer to 54.
char* TRowEncoder::ReserveBytes(std::size_t capacity) {
  if (capacity > UINT32_MAX) throw EError("A value is too large for a data packet");
  FReservedAt = FBytes.size();
  FBytes.resize(FReservedAt + sizeof(std::uint32_t) + capacity);
  return FBytes.data() + FReservedAt + sizeof(std::uint32_t);
}

void TRowEncoder::CommitBytes(std::size_t written) noexcept {
  // The cast keeps every value, because written is at most the capacity that ReserveBytes checked
  // against UINT32_MAX.
  const auto length = static_cast<std::uint32_t>(written);
  for (std::size_t i = 0; i < sizeof length; ++i)  // little-endian on any host
    FBytes[FReservedAt + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  FBytes.resize(FReservedAt + sizeof length + written);
}

void TRowEncoder::PutValue(std::size_t field, TFieldType type, const TPacketValue& value) {
  // A null writes no bytes at all; readers skip the field because of its bitmap bit.
  if (value.IsNull || type == TFieldType::Null) {
    SetNull(field);
    return;
  }
  switch (type) {
    case TFieldType::Null: break;
    // value.Integer holds every integer type and is narrowed to the field's width here.
    case TFieldType::SmallInt: PutInt16(static_cast<std::int16_t>(value.Integer)); break;
    case TFieldType::Integer: PutInt32(static_cast<std::int32_t>(value.Integer)); break;
    case TFieldType::BigInt:
    case TFieldType::Numeric: PutInt64(value.Integer); break;
    case TFieldType::Float: PutFloat(static_cast<float>(value.Real)); break;
    case TFieldType::Double: PutDouble(value.Real); break;
    case TFieldType::Date: PutInt32(value.Days); break;
    case TFieldType::Time: PutUInt32(value.Ticks); break;
    // Days come before ticks, the same order in which ReadValue reads them back.
    case TFieldType::Timestamp:
      PutInt32(value.Days);
      PutUInt32(value.Ticks);
      break;
    case TFieldType::Boolean: PutBoolean(value.Integer != 0); break;
    case TFieldType::Char:
    case TFieldType::VarChar:
    case TFieldType::TextBlob:
    case TFieldType::Blob: PutBytes(value.Bytes); break;
  }
}

// FRowEnds holds the end offset of every row and FFirstRow is the first row not yet dropped. With
// ends {10,25,40} and FFirstRow 1, Front(5) is clamped to 2 rows and ends at FRowEnds[2], which is
// 40.
std::string_view TRowEncoder::Front(std::size_t rows) const noexcept {
  rows = std::min(rows, RowCount());
  const std::size_t begin = FirstOffset();
  const std::size_t end = rows == 0 ? begin : FRowEnds[FFirstRow + rows - 1];
  return std::string_view(FBytes).substr(begin, end - begin);
}

// The span is mutable so that PacketVariantReleasing can copy out of it with CopyReleasingSource.
std::span<char> TRowEncoder::AllRowsToRelease() noexcept {
  const std::size_t begin = FirstOffset();
  return std::span<char>(FBytes.data() + begin, FBytes.size() - begin);
}

void TRowEncoder::DropFront(std::size_t rows) noexcept {
  FFirstRow += std::min(rows, RowCount());
  // Once every row is dropped, Clear resets the buffer, so offsets for the next rows start again
  // from zero.
  if (FFirstRow == FRowEnds.size()) Clear();
}

void TRowEncoder::Clear() noexcept {
  // Rows of a large page leave no buffer of their size behind.
  if (FBytes.capacity() > kKeptCapacity) {
    // Swapping with an empty string frees the memory; a plain clear keeps a small allocation for
    // reuse.
    std::string().swap(FBytes);
  } else {
    FBytes.clear();
  }
  if (FRowEnds.capacity() * sizeof(std::size_t) > kKeptCapacity) {
    std::vector<std::size_t>().swap(FRowEnds);
  } else {
    FRowEnds.clear();
  }
  FFirstRow = 0;
  FRowStart = 0;
}

// ---- assembly --------------------------------------------------------------

std::string PacketPrefix(TPacketKind kind, std::uint8_t flags, const std::vector<TPacketField>& fields,
                         std::uint32_t rowCount) {
  // The limit is checked before the count is narrowed to 16 bits.
  if (fields.size() > kMaxFields) throw EError("Too many fields for a data packet");
  std::string out;
  TByteSink sink(out);
  sink.PutBytes(std::string_view(reinterpret_cast<const char*>(kMagic), sizeof kMagic));
  sink.Put(kVersion);
  sink.Put(static_cast<std::uint8_t>(kind));
  sink.Put(flags);
  sink.Put(static_cast<std::uint16_t>(fields.size()));
  // The reserved word is always written as 0, and the reader reads it and ignores it.
  sink.Put(static_cast<std::uint16_t>(0));
  sink.Put(rowCount);
  // Origin names are present only when the metadata flag is set; the reader tests the same flag,
  // so both sides agree on the descriptor layout.
  const bool metadata = (flags & kFlagMetadata) != 0;
  for (const TPacketField& field : fields) {
    sink.Put(static_cast<std::uint8_t>(field.Type));
    sink.Put(field.Flags);
    sink.Put(field.Size);
    sink.Put(field.Scale);
    auto name = [&](const std::string& text) {
      // Names are cut, never refused: they come from the database, not from a peer.
      sink.PutShortText(std::string_view(text).substr(0, kMaxNameBytes));
    };
    name(field.Name);
    if (metadata) {
      name(field.OriginTable);
      name(field.OriginColumn);
    }
  }
  return out;
}

namespace {

// An empty packet array of size bytes, with its storage.
TVariant NewPacketArray(std::size_t size, char*& data) {
  // Oversized totals are refused before the size is narrowed to ULONG.
  if (size > static_cast<std::size_t>(INT32_MAX) - 64) throw EError("The data packet is too large to send");
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (array == nullptr) throw EError("Error creating variant or safe array");
  TVariant result = TVariant::AdoptArray(array);
  // The variant owns the array alone: its storage stays where it is.
  void* storage = nullptr;
  // The lock and unlock serve only to learn the storage address, which stays usable as long as
  // result holds the array.
  OleCheck(SafeArrayAccessData(array, &storage));
  SafeArrayUnaccessData(array);
  data = static_cast<char*>(storage);
  return result;
}

}  // namespace

TVariant PacketVariant(std::string_view prefix, std::string_view rows) {
  char* data = nullptr;
  TVariant result = NewPacketArray(prefix.size() + rows.size(), data);
  // An empty view may have no storage: nothing is copied from it.
  if (!prefix.empty()) std::memcpy(data, prefix.data(), prefix.size());
  if (!rows.empty()) std::memcpy(data + prefix.size(), rows.data(), rows.size());
  return result;
}

// Works like PacketVariant, except that the rows are copied with CopyReleasingSource from the span
// that AllRowsToRelease hands out.
TVariant PacketVariantReleasing(std::string_view prefix, std::span<char> rows) {
  char* data = nullptr;
  TVariant result = NewPacketArray(prefix.size() + rows.size(), data);
  // An empty view may have no storage: nothing is copied from it.
  if (!prefix.empty()) std::memcpy(data, prefix.data(), prefix.size());
  if (!rows.empty()) base::CopyReleasingSource(data + prefix.size(), rows.data(), rows.size());
  return result;
}

// ---- TPacketBytes ------------------------------------------------------------

TPacketBytes::TPacketBytes(const VARIANT& value, const char* what) {
  const VARIANT* v = &value;
  // A variant held by reference is followed one level down.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  SAFEARRAY* array = nullptr;
  if (v->vt == (VT_ARRAY | VT_UI1)) array = v->parray;
  if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray != nullptr) array = *v->pparray;
  // Only a one-dimensional array of one-byte elements is accepted; a missing array and every other
  // shape raise an error prefixed with what.
  if (array == nullptr || SafeArrayGetDim(array) != 1 || array->cbElements != 1)
    throw EError(std::string(what) + ": the value is not a byte array");
  void* data = nullptr;
  // The array stays locked until the destructor, which keeps FBytes valid. FArray is set only
  // after the lock succeeds, so the destructor never unlocks an array that was not locked.
  OleCheck(SafeArrayAccessData(array, &data));
  FArray = array;
  FBytes = std::string_view(static_cast<const char*>(data), array->rgsabound[0].cElements);
}

TPacketBytes::~TPacketBytes() {
  if (FArray != nullptr) SafeArrayUnaccessData(FArray);
}

// ---- TDataPacketReader -------------------------------------------------------

TDataPacketReader::TDataPacketReader(std::string_view packet) : FPacket(packet), FWhat("Invalid data packet") {
  // Byte 6 holds the kind, after the magic and the two-byte version; a short packet keeps the
  // generic message and is rejected by Parse.
  if (FPacket.size() >= kHeaderSize && static_cast<std::uint8_t>(FPacket[6]) == static_cast<std::uint8_t>(TPacketKind::Delta))
    FWhat = "Invalid delta packet";
  Parse(std::nullopt);
}

TDataPacketReader::TDataPacketReader(std::string_view packet, TPacketKind expected)
    : FPacket(packet), FWhat(expected == TPacketKind::Delta ? "Invalid delta packet" : "Invalid data packet") {
  Parse(expected);
}

void TDataPacketReader::Parse(std::optional<TPacketKind> expected) {
  TByteSource body(FPacket, FWhat);
  // The length check comes before the magic comparison, so the comparison reads only bytes that
  // exist.
  if (FPacket.size() < kHeaderSize) body.Fail("the packet is shorter than its header");
  if (std::memcmp(FPacket.data(), kMagic, sizeof kMagic) != 0) body.Fail("it does not begin with \"SSDP\"");
  // Moves the source past the magic that was just compared.
  body.GetBytes(sizeof kMagic, "the header");
  const auto version = body.Get<std::uint16_t>();
  if (version != kVersion) body.Fail("version " + std::to_string(version) + " is not supported");
  const auto kind = body.Get<std::uint8_t>();
  if (kind != static_cast<std::uint8_t>(TPacketKind::Data) && kind != static_cast<std::uint8_t>(TPacketKind::Delta))
    body.Fail("unknown packet kind " + std::to_string(kind));
  FKind = static_cast<TPacketKind>(kind);
  // Only the second constructor passes an expected kind; the first accepts either Data or Delta.
  if (expected && FKind != *expected)
    body.Fail(FKind == TPacketKind::Data ? "the packet holds rows, not changes" : "the packet holds changes, not rows");
  FFlags = body.Get<std::uint8_t>();
  const std::size_t fieldCount = body.Get<std::uint16_t>();
  body.Get<std::uint16_t>();  // reserved
  FRowCount = body.Get<std::uint32_t>();
  if (fieldCount > kMaxFields)
    body.Fail(std::to_string(fieldCount) + " fields are more than " + std::to_string(kMaxFields));
  const bool metadata = HasMetadata();
  for (std::size_t i = 0; i < fieldCount; ++i) {
    TPacketField field;
    const auto type = body.Get<std::uint8_t>();
    // Type bytes above kLastFieldType are refused, so the cast that follows always lands on a
    // defined enumerator.
    if (type > kLastFieldType) body.Fail("field " + std::to_string(i + 1) + " has unknown type " + std::to_string(type));
    field.Type = static_cast<TFieldType>(type);
    field.Flags = body.Get<std::uint8_t>();
    field.Size = body.Get<std::uint32_t>();
    field.Scale = body.Get<std::int8_t>();
    field.Name = body.GetShortText(kMaxNameBytes, "a field name");
    if (metadata) {
      field.OriginTable = body.GetShortText(kMaxNameBytes, "an origin table");
      field.OriginColumn = body.GetShortText(kMaxNameBytes, "an origin column");
    }
    FFields.push_back(std::move(field));
  }
  // FOffset now marks the first row or change, and every later read advances it.
  FOffset = body.Offset();
}

// Returns true only when all declared rows have been read and the packet ends exactly there. With
// FRowCount 2, two rows read and 5 bytes left, it raises "5 bytes follow the last row".
bool TDataPacketReader::Finished() {
  if (FRowsRead < FRowCount) return false;
  if (FOffset != FPacket.size())
    TByteSource(FPacket, FWhat).Fail(std::to_string(FPacket.size() - FOffset) + " bytes follow the last row");
  return true;
}

void TDataPacketReader::ReadValue(TFieldType type, TPacketValue& value) {
  // Each read runs on the rest of the packet and then advances FOffset by exactly the bytes it
  // consumed.
  TByteSource source(FPacket.substr(FOffset), FWhat);
  value.IsNull = false;
  switch (type) {
    case TFieldType::Null: value.IsNull = true; break;
    case TFieldType::SmallInt: value.Integer = source.Get<std::int16_t>(); break;
    case TFieldType::Integer: value.Integer = source.Get<std::int32_t>(); break;
    case TFieldType::BigInt:
    case TFieldType::Numeric: value.Integer = source.Get<std::int64_t>(); break;
    case TFieldType::Float: value.Real = source.Get<float>(); break;
    case TFieldType::Double: value.Real = source.Get<double>(); break;
    case TFieldType::Date: value.Days = source.Get<std::int32_t>(); break;
    case TFieldType::Time: value.Ticks = source.Get<std::uint32_t>(); break;
    case TFieldType::Timestamp:
      value.Days = source.Get<std::int32_t>();
      value.Ticks = source.Get<std::uint32_t>();
      break;
    case TFieldType::Boolean: {
      const auto byte = source.Get<std::uint8_t>();
      // A boolean must be exactly 0 or 1; any other byte is a malformed packet.
      if (byte > 1) source.Fail("a boolean value is neither 0 nor 1");
      value.Integer = byte;
      break;
    }
    case TFieldType::Char:
    case TFieldType::VarChar:
    case TFieldType::TextBlob:
    case TFieldType::Blob: value.Bytes = source.GetLongBytes("a value"); break;
  }
  FOffset += source.Offset();
}

bool TDataPacketReader::NextRow(std::vector<TPacketValue>& values) {
  if (FKind != TPacketKind::Data) throw EError("The packet holds changes, not rows");
  if (Finished()) return false;
  TByteSource source(FPacket.substr(FOffset), FWhat);
  const std::string_view nulls = source.GetBytes(BitmapBytes(FFields.size()), "a row");
  FOffset += nulls.size();
  // Resizing lets the caller reuse one vector for every row.
  values.resize(FFields.size());
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    // Field i uses bit i%8 of byte i/8, so field 9 is bit 1 of byte 1.
    if ((static_cast<unsigned char>(nulls[i / 8]) >> (i % 8)) & 1) {
      values[i] = TPacketValue{};
    } else {
      ReadValue(FFields[i].Type, values[i]);
    }
  }
  ++FRowsRead;
  return true;
}

// A record carries two bitmaps, presence first and then nulls; value bytes follow only for fields
// that are present and not null, and absent fields stay default with Present set to false.
void TDataPacketReader::ReadRecord(TDeltaRecord& record) {
  TByteSource source(FPacket.substr(FOffset), FWhat);
  const std::size_t bitmap = BitmapBytes(FFields.size());
  const std::string_view present = source.GetBytes(bitmap, "a record");
  const std::string_view nulls = source.GetBytes(bitmap, "a record");
  FOffset += 2 * bitmap;
  record.Present.assign(FFields.size(), false);
  record.Values.assign(FFields.size(), TPacketValue{});
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    if (((static_cast<unsigned char>(present[i / 8]) >> (i % 8)) & 1) == 0) continue;
    record.Present[i] = true;
    if (((static_cast<unsigned char>(nulls[i / 8]) >> (i % 8)) & 1) == 0) ReadValue(FFields[i].Type, record.Values[i]);
  }
}

bool TDataPacketReader::NextChange(TDeltaChange& change) {
  if (FKind != TPacketKind::Delta) throw EError("The packet holds rows, not changes");
  if (Finished()) return false;
  TByteSource source(FPacket.substr(FOffset), FWhat);
  const auto kind = source.Get<std::uint8_t>();
  if (kind < static_cast<std::uint8_t>(TChangeKind::Insert) || kind > static_cast<std::uint8_t>(TChangeKind::Modify))
    source.Fail("change " + std::to_string(FRowsRead + 1) + " has unknown kind " + std::to_string(kind));
  FOffset += 1;
  change.Kind = static_cast<TChangeKind>(kind);
  change.Original = TDeltaRecord{};
  change.Current = TDeltaRecord{};
  // An Insert carries only the current record, a Delete only the original, and a Modify both,
  // original first, which is the order AddModify writes them.
  if (change.Kind != TChangeKind::Insert) ReadRecord(change.Original);
  if (change.Kind != TChangeKind::Delete) ReadRecord(change.Current);
  ++FRowsRead;
  return true;
}

// ---- TDeltaPacketWriter -------------------------------------------------------

TDeltaPacketWriter::TDeltaPacketWriter(std::vector<TPacketField> fields) : FFields(std::move(fields)) {}

void TDeltaPacketWriter::PutRecord(const TDeltaRecord& record) {
  if (record.Values.size() != FFields.size()) throw EError("A delta record needs one value per field");
  const std::size_t bitmap = BitmapBytes(FFields.size());
  std::string present(bitmap, '\0');
  std::string nulls(bitmap, '\0');
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    // An empty Present means every field is given; otherwise at() raises if Present has fewer
    // entries than there are fields.
    const bool given = record.Present.empty() || record.Present.at(i);
    if (given) present[i / 8] = static_cast<char>(present[i / 8] | (1 << (i % 8)));
    const bool null = record.Values[i].IsNull || FFields[i].Type == TFieldType::Null;
    if (given && null) nulls[i / 8] = static_cast<char>(nulls[i / 8] | (1 << (i % 8)));
  }
  FChanges += present;
  FChanges += nulls;
  // With zero bitmap bytes, BeginRow reserves nothing, and nulls are filtered out before PutValue,
  // so Front(1) is exactly the record's value bytes.
  TRowEncoder values(0);  // values only: no bitmap of its own
  values.BeginRow();
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    const bool given = record.Present.empty() || record.Present.at(i);
    if (given && !record.Values[i].IsNull && FFields[i].Type != TFieldType::Null) values.PutValue(i, FFields[i].Type, record.Values[i]);
  }
  values.EndRow();
  FChanges.append(values.Front(1));
}

void TDeltaPacketWriter::AddInsert(const TDeltaRecord& current) {
  FChanges.push_back(static_cast<char>(TChangeKind::Insert));
  PutRecord(current);
  ++FCount;
}

void TDeltaPacketWriter::AddDelete(const TDeltaRecord& original) {
  FChanges.push_back(static_cast<char>(TChangeKind::Delete));
  PutRecord(original);
  ++FCount;
}

void TDeltaPacketWriter::AddModify(const TDeltaRecord& original, const TDeltaRecord& current) {
  FChanges.push_back(static_cast<char>(TChangeKind::Modify));
  PutRecord(original);
  PutRecord(current);
  ++FCount;
}

std::string TDeltaPacketWriter::Bytes() const {
  // The header's row count is the number of changes added, and flags 0 leaves out the origin
  // metadata.
  return PacketPrefix(TPacketKind::Delta, 0, FFields, FCount) + FChanges;
}

TVariant TDeltaPacketWriter::Variant() const {
  return PacketVariant(PacketPrefix(TPacketKind::Delta, 0, FFields, FCount), FChanges);
}

}  // namespace ss::appserver::packet
