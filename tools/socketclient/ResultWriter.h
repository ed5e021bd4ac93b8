// The three ways socketclient prints a result: an aligned table (the rows
// are held until the end, to size the columns), CSV (RFC 4180, a header
// line, NULL as an empty field and an empty text as "") and JSON (one array
// of objects, one object a line). CSV and JSON are written row by row, so
// results of any size stream through.
//
// A writer belongs to one thread; it writes to a stream it does not own.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "appserver/packet/DataPacket.h"

namespace ss::socketclient {

enum class TFormat { Table, Csv, Json };

class IResultWriter {
 public:
  virtual ~IResultWriter() = default;
  // Once, before the first row.
  virtual void Begin(const std::vector<appserver::packet::TPacketField>& fields) = 0;
  virtual void Row(const std::vector<appserver::packet::TPacketValue>& values) = 0;
  // Once, after the last row.
  virtual void End() = 0;
};

std::unique_ptr<IResultWriter> MakeResultWriter(TFormat format, std::ostream& out);

// Columns a UTF-8 text takes on a terminal, by the C library's character
// widths (East Asian wide characters take two, combining marks none); a
// byte that is no UTF-8 takes one.
std::size_t DisplayWidth(std::string_view text);

}  // namespace ss::socketclient
