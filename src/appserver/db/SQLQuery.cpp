#include "appserver/db/SQLQuery.h"

#include <algorithm>
#include <exception>

#include "appserver/db/fb/FbHandles.h"
#include "appserver/db/SQLConnection.h"

namespace ss::appserver {

TSQLQuery::TSQLQuery(TSQLConnection& connection, std::string name)
    : FConnection(connection), FName(std::move(name)) {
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
  std::int64_t limit = -1;
  for (std::int64_t kib : {static_cast<std::int64_t>(FMaxBlobSize),
                           static_cast<std::int64_t>(FConnection.ActiveSettings().BlobSizeKb)}) {
    if (kib < 0) continue;
    limit = limit < 0 ? kib * 1024 : std::min(limit, kib * 1024);
  }
  return limit;
}

bool TSQLQuery::Run() {
  if (!FConnection.Connected()) FConnection.Open();
  const TConnectionSettings& settings = FConnection.ActiveSettings();
  FTransaction = std::make_unique<fb::TTransaction>();
  FStatement = std::make_unique<fb::TStatement>();
  FTransaction->Start(FConnection.Attachment(), settings);
  FStatement->Prepare(FConnection.Attachment(), *FTransaction, FSQL, settings.Dialect);
  FStatement->Execute(*FTransaction);
  const int type = FStatement->Type();
  const bool cursor = type == fb::kStmtSelect || type == fb::kStmtSelectForUpdate;
  FSingleRow = !cursor && FStatement->HasOutput();
  return cursor || FSingleRow;
}

void TSQLQuery::ReadRow() { FStatement->ReadRow(FConnection.Attachment(), *FTransaction, BlobLimit(), FRow); }

void TSQLQuery::Open() {
  Close();
  bool rows = false;
  try {
    rows = Run();
    if (rows) {
      FFields = FStatement->Fields();
      if (FSingleRow) {
        // The one row came with the execution: keep it, and end the
        // transaction at once so that its writes and locks go with it.
        ReadRow();
        FEof = false;
        Finish();
      } else {
        FEof = !FStatement->Fetch();
        if (FEof) {
          Finish();
        } else {
          ReadRow();
        }
      }
    } else {
      // The statement has done its work: keep it, then report that there
      // is nothing to read.
      FStatement->Drop();
      FTransaction->Commit(false);
    }
  } catch (...) {
    Fail();
  }
  if (!rows) {
    FStatement.reset();
    FTransaction.reset();
    throw EDatabaseError("Cursor not returned from Query");
  }
  FActive = true;
  ++FOpenCount;
}

void TSQLQuery::Finish() {
  FStatement->Drop();
  FTransaction->Commit(false);
  FStatement.reset();
  FTransaction.reset();
}

void TSQLQuery::ExecSQL() {
  Close();
  try {
    Run();
    FStatement->Drop();
    FTransaction->Commit(false);
  } catch (...) {
    Fail();
  }
  FStatement.reset();
  FTransaction.reset();
}

void TSQLQuery::Next() {
  if (!FActive || FEof) return;
  if (FSingleRow) {
    FEof = true;
    FRow.clear();
    return;
  }
  try {
    if (FStatement->Fetch()) {
      ReadRow();
    } else {
      FEof = true;
      FRow.clear();
      Finish();  // the end of data ends the transaction
    }
  } catch (...) {
    Fail();
  }
}

void TSQLQuery::Close() noexcept {
  if (FStatement) FStatement->Drop();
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
  FFields.clear();
  FRow.clear();
}

void TSQLQuery::Abandon() noexcept {
  if (FStatement) FStatement->Drop();
  if (FTransaction) FTransaction->Rollback();
  FStatement.reset();
  FTransaction.reset();
  FActive = false;
  FEof = true;
  FSingleRow = false;
  FFields.clear();
  FRow.clear();
}

void TSQLQuery::Fail() {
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
