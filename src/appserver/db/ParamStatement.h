// TParamStatement: a prepared statement with input parameters, for the
// providers' own statements (update resolution, metadata lookups). Values
// are always bound as parameters, never written into the SQL text. Each
// value is handed to the engine in its own type and the engine converts it
// to what the parameter needs; a value for a blob parameter is first
// written into a new blob of the statement's transaction.
//
// It reads output rows as text only (what the metadata lookups need).
//
// Ownership: it borrows the attachment and transaction (or TSQLTransaction)
// it is given; both must outlive its use. Threads: the thread of the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ss::appserver {

namespace fb {
class TAttachment;
class TTransaction;
}  // namespace fb
class TSQLTransaction;

class TParamStatement {
 public:
  TParamStatement();
  ~TParamStatement();
  TParamStatement(const TParamStatement&) = delete;
  TParamStatement& operator=(const TParamStatement&) = delete;

  // Prepares sql (engine bytes) and describes its parameters and output.
  // Raises EDatabaseError.
  void Prepare(fb::TAttachment& attachment, fb::TTransaction& transaction, const std::string& sql, int dialect);
  // The same in a started TSQLTransaction, on its connection.
  void Prepare(TSQLTransaction& transaction, const std::string& sql, int dialect);
  std::size_t ParamCount() const noexcept;
  // The code page of the attachment's text (TAttachment::TextCodePage): of
  // its NONE parameters and messages. 0 before Prepare.
  std::uint32_t TextCodePage() const noexcept;

  // What parameter i expects: a blob, and the character set of its text.
  bool ParamIsBlob(std::size_t i) const;
  std::int32_t ParamCharSet(std::size_t i) const;

  // The values for the next execution. Text and bytes are copied.
  void SetNull(std::size_t i);
  void SetInt64(std::size_t i, std::int64_t value, std::int32_t scale = 0);
  void SetFloat(std::size_t i, float value);
  void SetDouble(std::size_t i, double value);
  void SetDate(std::size_t i, std::int32_t days);
  void SetTime(std::size_t i, std::uint32_t ticks);
  void SetTimestamp(std::size_t i, std::int32_t days, std::uint32_t ticks);
  void SetBoolean(std::size_t i, bool value);
  // Text or bytes: a blob when the parameter is one, else a string of at
  // most 32765 bytes (longer raises EDatabaseError naming `what`).
  void SetBytes(std::size_t i, std::string_view bytes, const std::string& what);

  // Runs the statement; a statement with output opens its cursor.
  void Execute();
  // Rows the last execution inserted, updated or deleted.
  std::int64_t RowsAffected();
  // The next output row, every column as text (trailing blanks kept); false
  // at the end.
  bool Fetch(std::vector<std::string>& row);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace ss::appserver
