// TSQLField and TSQLValue: a result set's column descriptions and one row's
// values as the database layer hands them out. Text and blob values keep the
// bytes the database holds (no connection character set: text travels as
// bytes of the ANSI code page); AsVariant turns a value into an Automation
// value for callers that need one. A field carries the code page of the
// connection that described it, so its names and its NONE text are read the
// way that connection wrote them. Value types; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Variant.h"

namespace ss::appserver {

enum class TSQLType {
  Text,       // CHAR, VARCHAR
  SmallInt,   // 16-bit integer (scaled when Scale < 0)
  Integer,    // 32-bit integer (scaled when Scale < 0)
  BigInt,     // 64-bit integer (scaled when Scale < 0)
  Float,
  Double,
  Date,
  Time,
  Timestamp,
  Blob,
  Boolean,
  Array,      // not fetched: reads as null
  Null,       // a parameter-less NULL column
};

struct TSQLField {
  std::string Name;          // the column's alias (the name a client sees)
  std::string FieldName;     // the underlying column, when there is one
  std::string RelationName;  // the table or view, when there is one
  TSQLType Type = TSQLType::Text;
  std::int32_t SubType = 0;  // blob subtype (1 = text)
  std::int32_t Scale = 0;    // power of ten of scaled integers (0 or negative)
  std::int32_t Length = 0;   // bytes of CHAR/VARCHAR, of the stored value otherwise
  std::int32_t CharSetId = 0;  // 0 NONE, 1 OCTETS, ...
  bool Nullable = true;
  bool FixedLength = false;  // Text: CHAR (padded) rather than VARCHAR
  // The code page of the describing connection's text (its names, and text
  // of NONE and ASCII): TAttachment::TextCodePage. 0: the ANSI code page.
  std::uint32_t TextCodePage = 0;
};

// Firebird character set id of OCTETS (binary text).
inline constexpr std::int32_t kCharSetOctets = 1;

struct TSQLValue {
  bool IsNull = true;
  std::int64_t Integer = 0;  // SmallInt, Integer, BigInt (unscaled), Boolean (0/1)
  double Real = 0;           // Float, Double
  std::string Bytes;         // Text (without VARCHAR length), Blob
  std::int32_t Days = 0;     // Date, Timestamp: days since 17 November 1858
  std::uint32_t Ticks = 0;   // Time, Timestamp: 1/10000 s since midnight

  // The value as an Automation value for a column of this description:
  //   null -> VT_NULL; SmallInt/Integer/BigInt -> VT_I2/VT_I4/VT_I8, scaled
  //   ones -> VT_DECIMAL; Float/Double -> VT_R4/VT_R8; Boolean -> VT_BOOL;
  //   Date/Time/Timestamp -> VT_DATE; text (and text blobs) -> VT_BSTR read
  //   in the code page of the column's character set (CharacterSets.h;
  //   NONE: field.TextCodePage); OCTETS text and other blobs -> VT_ARRAY|VT_UI1.
  com::TVariant AsVariant(const TSQLField& field) const;
};

// Date and time parts <-> OLE dates (days since 30 December 1899, the
// fraction the time of day).
com::DATE SqlDateTimeToOleDate(std::int32_t days, std::uint32_t ticks);

}  // namespace ss::appserver
