// TSQLTransaction: a transaction on a TSQLConnection that its user starts and
// ends itself, for work that spans several statements (the providers'
// metadata lookups and their applied updates). It takes the connection's
// isolation and lock-wait settings; an active transaction is rolled back
// when it is destroyed.
//
// DescribeStatement prepares a statement in such a transaction only to read
// what it is and what columns it returns, and drops it.
//
// Ownership: it borrows the connection, which must stay open and outlive it.
// Threads: the thread of the connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appserver/db/values/SQLValue.h"

namespace ss::appserver {

namespace fb {
class TTransaction;
}
class TSQLConnection;

// What a transaction may do: read and write, or only read.
enum class TSQLAccess { ReadWrite, ReadOnly };

class TSQLTransaction {
 public:
  TSQLTransaction();
  ~TSQLTransaction();
  TSQLTransaction(const TSQLTransaction&) = delete;
  TSQLTransaction& operator=(const TSQLTransaction&) = delete;

  // Starts on connection (which must be open). Raises EDatabaseError.
  void Start(TSQLConnection& connection, TSQLAccess access = TSQLAccess::ReadWrite);
  // Commits and ends it; a failure raises and leaves it active.
  void Commit();
  // Rolls back and ends it (fb::TTransaction::Rollback says what happens
  // when the engine refuses).
  void Rollback() noexcept;
  bool Active() const noexcept;

  // For db's own statements: the connection and the engine's transaction.
  // Start must have been called.
  TSQLConnection& Connection() const noexcept { return *FConnection; }
  fb::TTransaction& Handle() const noexcept { return *FTransaction; }

 private:
  TSQLConnection* FConnection = nullptr;
  std::unique_ptr<fb::TTransaction> FTransaction;
};

// What a prepared statement is: whether it returns rows (a select) and the
// columns it returns (none when it returns no rows).
struct TStatementShape {
  bool ReturnsRows = false;
  std::vector<TSQLField> Fields;
};

// Prepares sql (engine bytes) in transaction, describes it and drops it.
// Raises EDatabaseError.
TStatementShape DescribeStatement(TSQLTransaction& transaction, const std::string& sql, int dialect);

}  // namespace ss::appserver
