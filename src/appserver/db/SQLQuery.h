// TSQLQuery: one SQL statement on a TSQLConnection, run as given (no
// parameters), either opened as a result set (Open) or executed (ExecSQL).
//
// The text is held as the bytes that go to the engine: with no connection
// character set these are bytes of the ANSI code page, so callers convert
// wide text with text::Utf16ToAnsi first.
//
// Open prepares and runs the statement in a transaction of its own and
// reads the first row. The transaction lasts only while rows remain to be
// read:
//   - a cursor (SELECT) keeps it until Next passes the last row (or Close);
//     the result set stays open, at its end, after the commit;
//   - a statement whose one row comes with its execution (... RETURNING,
//     EXECUTE PROCEDURE with outputs) is committed as soon as the row is
//     read: its writes and row locks end there, the row stays readable.
// A plain SELECT (text beginning with SELECT or WITH, prepared as a cursor
// that locks nothing) runs first in a read-only transaction, whose commit
// writes nothing to the database; should it meet a write after all (a
// selectable procedure that writes), the engine refuses before anything
// changes, and the statement runs again read-write: in Open at once, in a
// later Next from the start, passing the rows already read. Callers see the
// same rows, errors and commits either way. Every other statement runs
// read-write. A statement that yields no rows at all (UPDATE, DDL, ...) is
// carried out and committed, then Open raises "Cursor not returned from
// Query". ExecSQL prepares, runs and commits; any rows are discarded. A
// statement that changes rows (INSERT, UPDATE, DELETE, MERGE) is not
// prepared apart: it goes to the engine and runs in one trip. Either
// opens the connection first when it is closed. A failure (also of the
// commit at the end) rolls the statement's work back and leaves the query
// closed.
//
// On a read-committed connection the read-only transaction of a plain
// SELECT and the transaction of a statement that changes rows may be one
// the connection started before the statement came (SQLConnection.h);
// every statement still has a transaction of its own, ended as above.
//
// Blob values are read whole unless MaxBlobSize (KiB, -1 = no limit) or the
// connection's BlobSize cuts them.
//
// Threads: the thread of its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appserver/db/values/SQLValue.h"

namespace ss::appserver {

namespace fb {
class TStatement;
class TTransaction;
enum class TTransactionAccess;
}  // namespace fb
class TSQLConnection;

class TSQLQuery {
 public:
  explicit TSQLQuery(TSQLConnection& connection, std::string name = {});
  ~TSQLQuery();  // closes; errors are dropped
  TSQLQuery(const TSQLQuery&) = delete;
  TSQLQuery& operator=(const TSQLQuery&) = delete;

  const std::string& Name() const noexcept { return FName; }
  TSQLConnection& Connection() noexcept { return FConnection; }

  // The statement (engine bytes). Changing it closes an open query.
  const std::string& SQL() const noexcept { return FSQL; }
  void SetSQL(std::string text);
  std::int32_t MaxBlobSize() const noexcept { return FMaxBlobSize; }
  void SetMaxBlobSize(std::int32_t kib) noexcept { FMaxBlobSize = kib; }

  void Open();
  void ExecSQL();
  // Ends the result set and commits its transaction when it still has one;
  // does nothing when closed. Never raises: a transaction that cannot
  // commit is rolled back.
  void Close() noexcept;
  bool Active() const noexcept { return FActive; }
  // Counts the successful opens, so a reader can tell a new result set from
  // the one it was reading.
  std::uint64_t OpenCount() const noexcept { return FOpenCount; }

  // ---- the open result set ----
  const std::vector<TSQLField>& Fields() const noexcept { return FFields; }
  // True past the last row (at once for an empty result).
  bool Eof() const noexcept { return FEof; }
  // The current row's values, one per field.
  const std::vector<TSQLValue>& Row() const noexcept { return FRow; }
  const TSQLValue& Value(std::size_t field) const { return FRow.at(field); }
  // Moves to the next row (Eof after the last, which also commits the
  // transaction). Raises EDatabaseError.
  void Next();

  // ---- for TSQLConnection ----
  // Forgets the result set without asking the engine (the attachment is gone).
  void Abandon() noexcept;

 private:
  // Prepares and runs the statement in a new transaction (a read-only one
  // for a plain SELECT when tryReadOnly); true when it produced rows to read.
  bool Run(bool tryReadOnly);
  // Makes FTransaction: the connection's transaction of that kind started
  // ahead, else a new one.
  void BeginTransaction(fb::TTransactionAccess access);
  // Run, then the first row (or the commit of a statement without rows);
  // true when it produced rows.
  bool Start(bool tryReadOnly);
  // Runs the statement again read-write after its read-only transaction
  // met a write, and passes the rows read already; true at a next row.
  bool Resume();
  // Drops the statement and rolls its transaction back.
  void Discard() noexcept;
  void ReadRow();
  // Drops the statement and commits its transaction (the rows are read).
  void Finish();
  std::int64_t BlobLimit() const;
  // A failure while the query works: roll back, and close the connection
  // when the failure says the attachment is gone. Rethrows.
  [[noreturn]] void Fail();

  TSQLConnection& FConnection;
  std::string FName;
  std::string FSQL;
  std::int32_t FMaxBlobSize = -1;
  bool FActive = false;
  bool FEof = true;
  bool FSingleRow = false;  // the one row came with the execution
  bool FReadOnly = false;   // the statement runs in a read-only transaction
  std::uint64_t FRowsRead = 0;  // rows fetched since the statement ran
  std::uint64_t FOpenCount = 0;
  std::vector<TSQLField> FFields;
  std::vector<TSQLValue> FRow;
  std::unique_ptr<fb::TTransaction> FTransaction;
  std::unique_ptr<fb::TStatement> FStatement;
};

}  // namespace ss::appserver
