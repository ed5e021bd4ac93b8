// The data packet's wire constants: the header, the packet kinds and flags,
// the field types and field flags, and the limits a reader holds a packet
// to. docs/datapacket.md describes the format for client authors; change
// both together.
//
// All numbers are little-endian. A packet is:
//   header      16 bytes (below)
//   fields      field count descriptors
//   rows        row count records (data) or changes (delta)
// Constants only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ss::appserver::packet {

// ---- header ----------------------------------------------------------------
// magic (4 bytes "SSDP"), version (2), kind (1), flags (1), field count (2),
// reserved (2, zero), row count (4).
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint8_t kMagic[4] = {'S', 'S', 'D', 'P'};
inline constexpr std::uint16_t kVersion = 1;

enum class TPacketKind : std::uint8_t {
  Data = 1,   // rows read from a provider (also the answer of AS_ApplyUpdates)
  Delta = 2,  // changes a client sends to AS_ApplyUpdates
};

// Header flags.
inline constexpr std::uint8_t kFlagEndOfData = 0x01;  // no rows follow this packet
inline constexpr std::uint8_t kFlagMetadata = 0x02;   // descriptors carry origin table and column
inline constexpr std::uint8_t kFlagRolledBack = 0x04; // update answer: nothing was applied
inline constexpr std::uint8_t kKnownFlags = kFlagEndOfData | kFlagMetadata | kFlagRolledBack;

// ---- field descriptors -------------------------------------------------------
// type (1), flags (1), size (4), scale (1, signed), name (2-byte length +
// UTF-8), and with kFlagMetadata: origin table, origin column (each 2-byte
// length + UTF-8, empty when there is none).
enum class TFieldType : std::uint8_t {
  Null = 0,       // a column that is always null (untyped NULL, arrays): no bytes
  SmallInt = 1,   // 2 bytes, signed
  Integer = 2,    // 4 bytes, signed
  BigInt = 3,     // 8 bytes, signed
  Numeric = 4,    // 8 bytes, signed, unscaled: the value is n * 10^scale
  Float = 5,      // 4 bytes, IEEE 754 single
  Double = 6,     // 8 bytes, IEEE 754 double
  Date = 7,       // 4 bytes, signed: days since 17 November 1858
  Time = 8,       // 4 bytes, unsigned: 1/10000 seconds since midnight
  Timestamp = 9,  // Date then Time: 8 bytes
  Char = 10,      // 4-byte length + bytes (fixed-length text, padded as stored)
  VarChar = 11,   // 4-byte length + bytes
  Boolean = 12,   // 1 byte, 0 or 1
  TextBlob = 13,  // 4-byte length + bytes of text
  Blob = 14,      // 4-byte length + bytes
};
inline constexpr std::uint8_t kLastFieldType = static_cast<std::uint8_t>(TFieldType::Blob);

// Field flags.
inline constexpr std::uint8_t kFieldNullable = 0x01;
inline constexpr std::uint8_t kFieldKey = 0x02;       // part of the origin table's primary key
inline constexpr std::uint8_t kFieldReadOnly = 0x04;  // not a column of the origin table
inline constexpr std::uint8_t kFieldBinary = 0x08;    // Char/VarChar holding bytes, not text
inline constexpr std::uint8_t kKnownFieldFlags = kFieldNullable | kFieldKey | kFieldReadOnly | kFieldBinary;

// ---- rows ----------------------------------------------------------------------
// Data row: null bitmap (one bit per field, field i in bit i % 8 of byte
// i / 8; set = NULL), then the values of the non-null fields in field order.
// Delta change: kind (1 byte), then for Delete and Modify the original
// record, then for Insert and Modify the new record. A record is a presence
// bitmap, a null bitmap, then the values of the present, non-null fields.
enum class TChangeKind : std::uint8_t {
  Insert = 1,
  Delete = 2,
  Modify = 3,
};

// ---- AS_GetRecords options ------------------------------------------------------
// Descriptors carry origin table and column and the Key and ReadOnly flags.
inline constexpr std::int32_t kGetMetadata = 0x01;
// Start again from the first row: the slot's statement runs again.
inline constexpr std::int32_t kGetReset = 0x02;

// ---- limits ----------------------------------------------------------------------
// A provider stops adding rows to a packet once it holds this many bytes
// (it always carries at least one row when one remains).
inline constexpr std::size_t kPacketTargetBytes = 16 * 1024 * 1024;
// Most fields a packet may describe.
inline constexpr std::size_t kMaxFields = 4096;
// Longest name, origin table or origin column, in bytes.
inline constexpr std::size_t kMaxNameBytes = 1024;

// Bytes of a bitmap over `fields` fields.
constexpr std::size_t BitmapBytes(std::size_t fields) { return (fields + 7) / 8; }

}  // namespace ss::appserver::packet
