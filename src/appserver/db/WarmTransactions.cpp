/*
 * Keeps two slots, index 0 for read-write and 1 for read-only. Each holds at most one started
 * transaction, whether that kind is wanted, and the Cool round it was started in. Take marks a
 * kind as wanted and hands out the slot's transaction, WarmUp refills the wanted slots that are
 * empty, and Cool uses FRound to roll back those that survived a full round. Read-only
 * transactions passed to EndLater wait in FEnded until EndKept commits them, and every WarmUp,
 * Cool and Drop calls EndKept first.
 */
#include "appserver/db/WarmTransactions.h"

#include <exception>

#include "appserver/db/fb/FbHandles.h"

namespace ss::appserver {

TWarmTransactions::TWarmTransactions() = default;

TWarmTransactions::~TWarmTransactions() { Drop(); }

bool TWarmTransactions::Allowed(const TConnectionSettings& settings) noexcept {
  // Dirty reads are read-committed transactions in the engine (TransactionParams).
  return settings.Isolation == TTransIsolation::ReadCommitted || settings.Isolation == TTransIsolation::DirtyRead;
}

std::size_t TWarmTransactions::Index(fb::TTransactionAccess access) noexcept {
  // Every access other than ReadWrite maps to the read-only slot.
  return access == fb::TTransactionAccess::ReadWrite ? 0 : 1;
}

std::unique_ptr<fb::TTransaction> TWarmTransactions::Take(fb::TTransactionAccess access,
                                                          const TConnectionSettings& settings) {
  TSlot& slot = FSlots[Index(access)];
  // With disallowed settings nothing changes: Wanted stays as it was, and the caller starts its
  // own transaction.
  if (!Allowed(settings)) return nullptr;
  slot.Wanted = true;
  // Moving out empties the slot, so Wanted() becomes true and the next WarmUp starts a
  // replacement.
  return std::move(slot.Transaction);
}

void TWarmTransactions::EndLater(std::unique_ptr<fb::TTransaction> transaction) {
  // A null transaction is ignored.
  if (transaction) FEnded.push_back(std::move(transaction));
}

void TWarmTransactions::EndKept() noexcept {
  for (auto& transaction : FEnded) {
    try {
      transaction->Commit(false);
    } catch (const std::exception&) {
      // It read only, and its rows are out: a rollback ends it the same way.
      transaction->Rollback();
    }
  }
  FEnded.clear();
}

bool TWarmTransactions::Wanted() const noexcept {
  if (!FEnded.empty()) return true;
  for (const TSlot& slot : FSlots)
    if (slot.Wanted && !slot.Transaction) return true;
  return false;
}

void TWarmTransactions::WarmUp(fb::TAttachment& attachment, const TConnectionSettings& settings) noexcept {
  EndKept();
  // Kept transactions are still ended above, even when nothing can be started.
  if (!attachment.Attached() || !Allowed(settings)) return;
  for (std::size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& slot = FSlots[i];
    if (!slot.Wanted || slot.Transaction) continue;
    try {
      auto transaction = std::make_unique<fb::TTransaction>();
      transaction->Start(attachment, settings,
                         i == 0 ? fb::TTransactionAccess::ReadWrite : fb::TTransactionAccess::ReadOnly);
      slot.Transaction = std::move(transaction);
      // For example, a transaction started at FRound 3 is kept by the next Cool (3 < 3 fails, and
      // FRound becomes 4) and rolled back by the one after it (3 < 4).
      slot.Round = FRound;
    } catch (const std::exception&) {
      // Nothing was started. The next statement of this kind starts its own
      // transaction on its own path and reports what it meets there.
      slot.Wanted = false;
    }
  }
}

void TWarmTransactions::Cool() noexcept {
  EndKept();
  for (TSlot& slot : FSlots) {
    if (slot.Transaction && slot.Round < FRound) {
      slot.Transaction->Rollback();
      slot.Transaction.reset();
    }
  }
  ++FRound;
}

void TWarmTransactions::Drop() noexcept {
  EndKept();
  for (TSlot& slot : FSlots) {
    if (slot.Transaction) slot.Transaction->Rollback();
    slot.Transaction.reset();
    // Clearing Wanted means nothing is started again until a Take asks for it.
    slot.Wanted = false;
  }
}

int TWarmTransactions::Held() const noexcept {
  // The count is between 0 and 2, one per slot.
  int held = 0;
  for (const TSlot& slot : FSlots)
    if (slot.Transaction) ++held;
  return held;
}

}  // namespace ss::appserver
