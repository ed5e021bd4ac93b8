// The code blocks of the documents (docs/*.md and README.md), as the doc
// tests see them: every fenced block names its kind in its info string, and
// the kind says how the block is checked.
//
//   wire [stock]   request and reply frames in hex, run against a server:
//                  each request is sent and the reply must match byte for
//                  byte ("stock": the database holds the table STOCK first)
//   frames         frames in hex about objects other than the application
//                  server: each must be a well-formed frame whose values
//                  decode; items with an elision (…) are narrative only
//   value          one encoded value in hex: it must decode, whole
//   packet         a data or delta packet in hex: it must read, whole
//   console [stock] [orderbook] [counter] socketclient command lines
//                  ("$ socketclient …") and the output each prints, run
//                  against a server ("orderbook", "counter": with that sample
//                  class library registered; a "--port" names the server's)
//   cpp            C++ that must compile against the client library
//   file PATH      lines quoted from a file of the source tree, whole and in order
//   sh, text       commands for an operator's shell and layouts: not examples
//
// In hex lines a leading word (request, reply, client, server) starts a new
// frame; then come two-digit hex bytes, and u"text" for the UTF-16LE bytes of
// a text; the first other word begins a comment. Plain functions and values;
// any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ss::docs {

struct TDocBlock {
  std::string File;  // relative to the source root
  int Line = 0;      // of the opening fence
  std::string Kind;
  std::vector<std::string> Args;  // words after the kind
  std::vector<std::string> Lines;

  std::string Where() const { return File + ":" + std::to_string(Line); }
  bool Has(const std::string& arg) const;
};

// How a test names a block in its messages.
inline void PrintTo(const TDocBlock& block, std::ostream* out) { *out << block.Where(); }

// One frame or value of a hex block.
struct THexItem {
  std::string Label;  // request, reply, client, server or ""
  std::string Bytes;
  bool Elided = false;  // the text left bytes out (…)
};

// Every fenced block of the documents below root, in file order.
std::vector<TDocBlock> ReadDocBlocks(const std::string& root);
// The blocks of one kind.
std::vector<TDocBlock> BlocksOfKind(const std::string& root, const std::string& kind);
// The hex items of a block; raises std::runtime_error naming the line for a
// text it cannot read.
std::vector<THexItem> ParseHex(const TDocBlock& block);
// Bytes as "04 DA 00 00 …" lines of 16, for messages.
std::string HexText(const std::string& bytes);

}  // namespace ss::docs
