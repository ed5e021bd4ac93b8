/*
 * Runs a query. Open and ExecSQL go through Run, which prepares and executes in a transaction got
 * from BeginTransaction. Start then reads the first row or commits, Next fetches further rows, and
 * Finish ends the transaction at the end of data. FStatement and FTransaction exist only while
 * rows remain to be read. A read-only attempt refused for writing is retried read-write: Open
 * starts again, Next goes through Resume. Every failure ends in Fail, which abandons the query and
 * tells the connection when the attachment is gone.
 */
#include "appserver/db/SQLQuery.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <exception>

#include "appserver/db/fb/FbHandles.h"
#include "appserver/db/SQLConnection.h"

namespace ss::appserver {

TSQLQuery::TSQLQuery(TSQLConnection& connection, std::string name)
    : FConnection(connection), FName(std::move(name)) {
  // Registered so that the connection's Close and ConnectionLost reach this query.
  FConnection.AddQuery(this);
}

TSQLQuery::~TSQLQuery() {
  Close();
  FConnection.RemoveQuery(this);
}

void TSQLQuery::SetSQL(std::string text) {
  Close();
  FSQL = std::move(text);
}

std::int64_t TSQLQuery::BlobLimit() const {
  // The smaller of the two KiB limits that are not negative, in bytes, or -1 when both are
  // negative. Example: MaxBlobSize 16 and BlobSizeKb 64 give 16384; MaxBlobSize -1 and BlobSizeKb
  // 64 give 65536.
  std::int64_t limit = -1;
  for (std::int64_t kib : {static_cast<std::int64_t>(FMaxBlobSize),
                           static_cast<std::int64_t>(FConnection.ActiveSettings().BlobSizeKb)}) {
    if (kib < 0) continue;
    limit = limit < 0 ? kib * 1024 : std::min(limit, kib * 1024);
  }
  return limit;
}

namespace {

// Whether the text begins, after blanks and comments, with one of the
// keywords (upper case).
bool BeginsWithWord(std::string_view text, std::initializer_list<std::string_view> keywords) {
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) != 0 || text[at] == '('))
      ++at;
    if (text.compare(at, 2, "--") == 0) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) return false;
      at = end + 1;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) return false;
      at = end + 2;
    } else {
      break;
    }
  }
  auto word = [&](std::string_view keyword) {
    if (text.size() - at < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(text[at + i])) != keyword[i]) return false;
    const std::size_t after = at + keyword.size();
    // The keyword must end the text or be followed by a character that cannot continue a name, so
    // "SELECTED" and "UPDATE_LOG" do not match.
    return after == text.size() ||
           (std::isalnum(static_cast<unsigned char>(text[after])) == 0 && text[after] != '_' && text[after] != '$');
  };
  return std::any_of(keywords.begin(), keywords.end(), word);
}

// A statement that may only read, worth trying in a read-only transaction.
bool BeginsAsQuery(std::string_view text) { return BeginsWithWord(text, {"SELECT", "WITH"}); }

// A statement that changes rows and whose output, if any, ExecSQL discards:
// it runs in one trip to the engine, unprepared.
bool BeginsAsChange(std::string_view text) {
  return BeginsWithWord(text, {"INSERT", "UPDATE", "DELETE", "MERGE"});
}

// The engine refused a write because the transaction is read-only: nothing
// was changed, the statement can run again read-write.
bool WroteInReadOnly(const EDatabaseError& error) noexcept { return error.EngineCode() == isc_read_only_trans; }

}  // namespace

bool TSQLQuery::Run(bool tryReadOnly) {
  if (!FConnection.Connected()) FConnection.Open();
  const TConnectionSettings& settings = FConnection.ActiveSettings();
  FStatement = std::make_unique<fb::TStatement>();
  // Read-only only when asked and the text begins with SELECT or WITH.
  FReadOnly = tryReadOnly && BeginsAsQuery(FSQL);
  BeginTransaction(FReadOnly ? fb::TTransactionAccess::ReadOnly : fb::TTransactionAccess::ReadWrite);
  FStatement->Prepare(FConnection.Attachment(), *FTransaction, FSQL, settings.Dialect);
  // For example, a SELECT ... FOR UPDATE prepares as kStmtSelectForUpdate and so moves to
  // read-write here.
  if (FReadOnly && FStatement->Type() != fb::kStmtSelect) {
    // It locks rows or writes: run it read-write (the read-only
    // transaction has read nothing, its commit writes nothing).
    FTransaction->Commit(false);
    BeginTransaction(fb::TTransactionAccess::ReadWrite);
    FReadOnly = false;
  }
  FStatement->Execute(*FTransaction);
  const int type = FStatement->Type();
  const bool cursor = type == fb::kStmtSelect || type == fb::kStmtSelectForUpdate;
  // A non-cursor statement with output, such as EXECUTE PROCEDURE with outputs, delivers its
  // single row with the execution.
  FSingleRow = !cursor && FStatement->HasOutput();
  return cursor || FSingleRow;
}

void TSQLQuery::BeginTransaction(fb::TTransactionAccess access) {
  // A transaction started ahead is preferred; nullptr means one is started here with the
  // connection's settings.
  FTransaction = FConnection.TakeWarmTransaction(access);
  if (FTransaction) return;
  FTransaction = std::make_unique<fb::TTransaction>();
  FTransaction->Start(FConnection.Attachment(), FConnection.ActiveSettings(), access);
}

void TSQLQuery::ReadRow() { FStatement->ReadRow(FConnection.Attachment(), *FTransaction, BlobLimit(), FRow); }

void TSQLQuery::Open() {
  Close();
  bool rows = false;
  try {
    try {
      rows = Start(true);
    } catch (const EDatabaseError& error) {
      // Retried read-write only once, and only for the engine's read-only refusal; Discard rolls
      // back the first attempt.
      if (!FReadOnly || !WroteInReadOnly(error)) throw;
      Discard();
      rows = Start(false);
    }
  } catch (...) {
    // Fail always rethrows, so below this rows is false only when Start ran a statement without
    // output.
    Fail();
  }
  if (!rows) {
    // Start has already dropped and committed these; the handles are released before raising.
    FStatement.reset();
    FTransaction.reset();
    throw EDatabaseError("Cursor not returned from Query");
  }
  FActive = true;
  ++FOpenCount;
}

void TSQLQuery::Discard() noexcept {
  if (FStatement) FStatement->Drop();
  if (FTransaction) FTransaction->Rollback();
  FStatement.reset();
  FTransaction.reset();
}

bool TSQLQuery::Start(bool tryReadOnly) {
  FRowsRead = 0;
  const bool rows = Run(tryReadOnly);
  if (rows) {
    FFields = FStatement->Fields();
    if (FSingleRow) {
      // The one row came with the execution: keep it, and end the
      // transaction at once so that its writes and locks go with it.
      ReadRow();
      // Eof stays false so the single row is readable although its transaction has ended.
      FEof = false;
      Finish();
    } else {
      FEof = !FStatement->Fetch();
      if (FEof) {
        // An empty result ends its transaction at once, with Eof true.
        Finish();
      } else {
        ReadRow();
        FRowsRead = 1;
      }
    }
  } else {
    // The statement has done its work: keep it, then report that there is
    // nothing to read.
    FStatement->Drop();
    FTransaction->Commit(false);
  }
  return rows;
}

void TSQLQuery::Finish() {
  FStatement->Drop();
  if (FReadOnly) {
    // A read-only transaction may be handed to the connection to be ended later.
    FConnection.EndReadOnly(FTransaction);
  } else {
    FTransaction->Commit(false);
  }
  FStatement.reset();
  FTransaction.reset();
}

void TSQLQuery::ExecSQL() {
  Close();
  try {
    // Change statements skip Run: no FStatement is made, and the text runs in one trip.
    if (BeginsAsChange(FSQL)) {
      if (!FConnection.Connected()) FConnection.Open();
      BeginTransaction(fb::TTransactionAccess::ReadWrite);
      FTransaction->ExecuteOnce(FSQL, FConnection.ActiveSettings().Dialect);
    } else {
      // Always read-write here; any output is discarded by dropping the statement.
      Run(false);
      FStatement->Drop();
    }
    FTransaction->Commit(false);
  } catch (...) {
    Fail();
  }
  // Reached only on success, because Fail rethrows.
  FStatement.reset();
  FTransaction.reset();
}

void TSQLQuery::Next() {
  if (!FActive || FEof) return;
  // The single row was read and its transaction ended in Start, so this move only reaches the end.
  if (FSingleRow) {
    FEof = true;
    FRow.clear();
    return;
  }
  try {
    bool more = false;
    try {
      more = FStatement->Fetch();
    } catch (const EDatabaseError& error) {
      if (!FReadOnly || !WroteInReadOnly(error)) throw;
      // Resume also clears FReadOnly (through Run), so a later Finish commits rather than handing
      // the transaction to the connection.
      more = Resume();
    }
    if (more) {
      ReadRow();
      ++FRowsRead;
    } else {
      FEof = true;
      FRow.clear();
      Finish();  // the end of data ends the transaction
    }
  } catch (...) {
    Fail();
  }
}

bool TSQLQuery::Resume() {
  Discard();
  Run(false);
  // Skips the rows already delivered. Example: with FRowsRead 3, three fetches are discarded and
  // the fourth gives the next row; fewer rows now means the end.
  for (std::uint64_t row = 0; row < FRowsRead; ++row)
    if (!FStatement->Fetch()) return false;
  return FStatement->Fetch();
}

void TSQLQuery::Close() noexcept {
  if (FStatement) FStatement->Drop();
  // The transaction is committed rather than rolled back; if the commit fails it is rolled back,
  // so Close never raises. FOpenCount is kept.
  if (FTransaction && FTransaction->Active()) {
    try {
      FTransaction->Commit(false);
    } catch (const std::exception&) {
      FTransaction->Rollback();
    }
  }
  FStatement.reset();
  FTransaction.reset();
  FActive = false;
  FEof = true;
  FSingleRow = false;
  FReadOnly = false;
  FRowsRead = 0;
  FFields.clear();
  FRow.clear();
}

void TSQLQuery::Abandon() noexcept {
  // Resets the same state as Close, but through Discard, with no commit.
  Discard();
  FActive = false;
  FEof = true;
  FSingleRow = false;
  FReadOnly = false;
  FRowsRead = 0;
  FFields.clear();
  FRow.clear();
}

void TSQLQuery::Fail() {
  // The current exception is rethrown only to classify it, so Fail must be called inside a catch
  // block. The query is abandoned before the connection is told, and the original exception then
  // goes on to the caller.
  const std::exception_ptr error = std::current_exception();
  bool lost = false;
  try {
    std::rethrow_exception(error);
  } catch (const EDatabaseError& failure) {
    lost = failure.LostConnection();
  } catch (...) {
  }
  Abandon();
  if (lost) FConnection.ConnectionLost();
  std::rethrow_exception(error);
}

}  // namespace ss::appserver
