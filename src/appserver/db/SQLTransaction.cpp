/*
 * A transaction that spans several statements: it maps TSQLAccess to the engine's access mode and
 * starts with the connection's active settings. DescribeStatement prepares a statement in such a
 * transaction, reports whether it yields rows and what columns it has, then drops it.
 */
#include "appserver/db/SQLTransaction.h"

#include "appserver/db/SQLConnection.h"
#include "appserver/db/fb/FbHandles.h"

namespace ss::appserver {

TSQLTransaction::TSQLTransaction() : FTransaction(std::make_unique<fb::TTransaction>()) {}

TSQLTransaction::~TSQLTransaction() = default;

void TSQLTransaction::Start(TSQLConnection& connection, TSQLAccess access) {
  // Recorded before the start, so Connection() returns this connection even when the start raises.
  FConnection = &connection;
  FTransaction->Start(connection.Attachment(), connection.ActiveSettings(),
                      access == TSQLAccess::ReadOnly ? fb::TTransactionAccess::ReadOnly
                                                     : fb::TTransactionAccess::ReadWrite);
}

void TSQLTransaction::Commit() { FTransaction->Commit(false); }

void TSQLTransaction::Rollback() noexcept { FTransaction->Rollback(); }

bool TSQLTransaction::Active() const noexcept { return FTransaction->Active(); }

TStatementShape DescribeStatement(TSQLTransaction& transaction, const std::string& sql, int dialect) {
  fb::TStatement statement;
  statement.Prepare(transaction.Connection().Attachment(), transaction.Handle(), sql, dialect);
  TStatementShape shape;
  // Only a select or a select-for-update counts as returning rows, and only they get fields. An
  // EXECUTE PROCEDURE with outputs reports false and no fields.
  shape.ReturnsRows = statement.Type() == fb::kStmtSelect || statement.Type() == fb::kStmtSelectForUpdate;
  if (shape.ReturnsRows) shape.Fields = statement.Fields();
  statement.Drop();
  return shape;
}

}  // namespace ss::appserver
