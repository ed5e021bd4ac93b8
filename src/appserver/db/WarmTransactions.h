// TWarmTransactions: transactions a connection starts ahead of the statements
// that will take them, so that a short statement's own trips to the engine
// are its execution and its commit, not also the start.
//
// Which ones: a kind (read-write, read-only) is started ahead only after a
// statement of that kind took a transaction through Take, so a connection
// that only reads never holds a read-write one; and only on a connection
// whose transactions read committed data. A snapshot started early would
// show its statement data older than the statement, so repeatable-read
// connections start each transaction when the statement does. A
// read-committed transaction that has done nothing sees what a new one
// would: the statement that takes it reads every row committed before it
// runs.
//
// How long: a transaction held but unused still counts as active for the
// engine (a read-write one keeps old record versions from being collected),
// so it is rolled back (it did nothing) when the connection goes idle:
// Cool rolls back every one that was already held at the previous Cool,
// and its owner calls it at a short interval (the object's connection
// watch); Drop rolls them all back at once (close, before a restore, after
// a failure of the connection). Nothing is kept across a failure: the
// transaction of a failing statement is rolled back by its statement, a
// failed start keeps nothing, and a lost attachment drops everything.
//
// Read-only transactions ended later: when its owner allows it
// (SetEndsReadOnlyLater), a connection takes over the read-only transaction
// of a SELECT whose rows have all been read, and commits it with the next
// WarmUp (or Cool, or Drop) instead of on the way to the caller. Such a
// transaction wrote nothing and holds no lock; what it read has been handed
// out already, so whether its commit succeeds changes nothing for anyone
// (a failing one is rolled back, with the same effect).
//
// Ownership: owned by its TSQLConnection, which detaches only after Drop;
// it borrows the attachment and the settings the connection was opened
// with. Threads: the thread of the connection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "appserver/db/values/ConnectionParams.h"

namespace ss::appserver {

namespace fb {
class TAttachment;
class TTransaction;
enum class TTransactionAccess;
}  // namespace fb

class TWarmTransactions {
 public:
  TWarmTransactions();
  ~TWarmTransactions();  // rolls back what it holds (the attachment must still be there)
  TWarmTransactions(const TWarmTransactions&) = delete;
  TWarmTransactions& operator=(const TWarmTransactions&) = delete;

  // Whether transactions with these settings may be started ahead: those
  // that read committed data.
  static bool Allowed(const TConnectionSettings& settings) noexcept;

  // A transaction of that kind for the next statement: the one held when
  // there is one, else nullptr (the caller starts its own). Either way the
  // kind is wanted from now on, when Allowed.
  std::unique_ptr<fb::TTransaction> Take(fb::TTransactionAccess access, const TConnectionSettings& settings);
  // Whether EndLater takes transactions (off by default).
  void SetEndsReadOnlyLater(bool later) noexcept { FEndsLater = later; }
  bool EndsReadOnlyLater() const noexcept { return FEndsLater; }
  // Keeps a read-only transaction whose statement is done (dropped) for
  // the next WarmUp, Cool or Drop to commit. Only when EndsReadOnlyLater.
  void EndLater(std::unique_ptr<fb::TTransaction> transaction);

  // True when WarmUp would start or end something.
  bool Wanted() const noexcept;
  // Commits the transactions kept by EndLater, then starts the wanted kinds
  // that are not held. A failure to start keeps
  // nothing and stops starting ahead until the next Take (the statement
  // that comes then starts its own and meets the failure itself).
  void WarmUp(fb::TAttachment& attachment, const TConnectionSettings& settings) noexcept;
  // Rolls back those held since the previous Cool (the next Cool rolls back
  // those held now) and commits those kept by EndLater.
  void Cool() noexcept;
  // Rolls back everything held, commits those kept by EndLater, and forgets
  // what was wanted. Also when the attachment is gone: the calls then only
  // free our side.
  void Drop() noexcept;
  // How many transactions are held now (for tests and operators).
  int Held() const noexcept;

 private:
  struct TSlot {
    std::unique_ptr<fb::TTransaction> Transaction;
    bool Wanted = false;
    std::uint64_t Round = 0;  // the Cool round in which it was started
  };
  static std::size_t Index(fb::TTransactionAccess access) noexcept;
  void EndKept() noexcept;

  std::array<TSlot, 2> FSlots;  // read-write, read-only
  std::uint64_t FRound = 0;     // Cool calls so far
  bool FEndsLater = false;
  std::vector<std::unique_ptr<fb::TTransaction>> FEnded;  // kept by EndLater, at most one per query
};

}  // namespace ss::appserver
