/*
 * The connection's bodies. Open turns the parameter list into settings and attaches, going through
 * the restore gate only when the connection follows the flag. The settings kept after a successful
 * attach feed every transaction its queries start and the transactions started ahead. Close and
 * ConnectionLost both clear the registered queries and the warm transactions before the attachment
 * itself: Close asks the engine, while ConnectionLost abandons them.
 */
#include "appserver/db/SQLConnection.h"

#include <algorithm>

#include "appserver/db/RestoreFlag.h"
#include "appserver/db/fb/FbHandles.h"
#include "appserver/db/SQLQuery.h"

namespace ss::appserver {

TSQLConnection::TSQLConnection(std::string connectionName)
    : FConnectionName(std::move(connectionName)), FAttachment(std::make_unique<fb::TAttachment>()) {}

// When Close raises, for example because the engine refuses to detach, ConnectionLost still clears
// the queries, the warm transactions and the handle.
TSQLConnection::~TSQLConnection() {
  try {
    Close();
  } catch (const std::exception&) {
    ConnectionLost();  // the handle goes with the object either way
  }
  // Queries outliving their connection must not reach back into it.
  for (TSQLQuery* query : FQueries) query->Abandon();
}

bool TSQLConnection::Connected() const noexcept { return FAttachment->Attached(); }

void TSQLConnection::Open() {
  if (Connected()) return;
  // The settings are read from FParams afresh at each Open, so changes to Params take effect only
  // at the next attach.
  TConnectionSettings settings = FParams.Settings();
  if (FFollowsRestoreFlag) {
    AttachUnlessRestoring([&] { FAttachment->Attach(settings); });
  } else {
    FAttachment->Attach(settings);
  }
  // Stored only after the attach succeeds, so a failed Open leaves ActiveSettings as they were.
  FSettings = std::move(settings);
}

void TSQLConnection::Cancel() noexcept { FAttachment->Cancel(); }

void TSQLConnection::Close() {
  if (!Connected()) return;
  // Queries first, then the warm transactions, then the detach: their statements and transactions
  // belong to this attachment. If Detach raises, the queries are already closed.
  for (TSQLQuery* query : FQueries) query->Close();
  FWarm.Drop();
  FAttachment->Detach();
}

std::unique_ptr<fb::TTransaction> TSQLConnection::TakeWarmTransaction(fb::TTransactionAccess access) {
  return FWarm.Take(access, FSettings);
}

void TSQLConnection::EndReadOnly(std::unique_ptr<fb::TTransaction>& transaction) {
  // When the owner allows it, the transaction goes to the warm set to be ended by a later WarmUp
  // instead of committing now.
  if (FWarm.EndsReadOnlyLater()) {
    FWarm.EndLater(std::move(transaction));
    return;
  }
  transaction->Commit(false);
}

void TSQLConnection::WarmUp() noexcept {
  if (Connected()) FWarm.WarmUp(*FAttachment, FSettings);
}

std::int64_t TSQLConnection::AttachmentId() {
  // Raises rather than asking a detached handle for its number.
  if (!Connected()) throw EDatabaseError("The connection is closed");
  return FAttachment->Id();
}

void TSQLConnection::AddQuery(TSQLQuery* query) { FQueries.push_back(query); }

void TSQLConnection::RemoveQuery(TSQLQuery* query) noexcept {
  FQueries.erase(std::remove(FQueries.begin(), FQueries.end(), query), FQueries.end());
}

// Queries and warm transactions are dropped before the attachment they belong to.
void TSQLConnection::ConnectionLost() noexcept {
  for (TSQLQuery* query : FQueries) query->Abandon();
  FWarm.Drop();
  FAttachment->Abandon();
}

}  // namespace ss::appserver
