// TConnectionRows: the connection rows of the console, sockhost, the tests
// and the benchmarks: one row per connection being served, and the two
// switches of the connection page (show host names, registered objects
// only). A view follows the rows through OnChanged.
//
// Threads: rows are added and removed by the connection threads themselves
// (RowsFromAnyThread: nothing is shown, the rows are under FLock), or, after
// SetRowsFromAnyThread(false), on the main thread inside the threads'
// synchronised calls, as a console that shows them has it; the read-outs and
// the switches may be used from any thread. RefreshHosts, Sort, Disconnect
// and the set-up calls (SetReverseLookup, SetOnChanged: before any port
// opens with these rows) belong to the main thread of a console that shows
// the rows; OnChanged is called on the thread that changed them, outside
// the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/ConnectionConsole.h"
#include "dispatch/OperatorTexts.h"
#include "platform/com/ComTypes.h"

namespace ss::dispatch {

struct TConnectionRow {
  // Valid on the main thread while the row exists when rows go through the
  // main thread (RowsFromAnyThread false); otherwise only an identity.
  const TSocketDispatcherThread* Thread = nullptr;
  std::uint64_t Id = 0;             // the row's own number, never reused
  std::uint64_t ThreadSerial = 0;   // the thread's number within its port
  int LocalPort = -1;               // the port the client connected to; -1 unreadable
  std::string Address;              // dotted; empty once the socket is closed
  std::string Host;                 // "(Not Shown)", a name, or "(Unknown)"
  com::DATE ActivityTime = 0;       // the thread's FLastActivityTime when added
  bool RegisteredOnly = true;       // the switch the thread was made with
};

class TConnectionRows final : public IConnectionConsole {
 public:
  // What changed: a row added at Row, a row removed from Row, or every
  // row's content or order (Row -1).
  enum class EChange { Added, Removed, Changed };
  using TOnChanged = std::function<void(EChange change, int row)>;
  // The host name of a dotted address, empty when it has none.
  using TReverseLookup = std::function<std::string(const std::string& address)>;

  void AddConnectionRow(TSocketDispatcherThread& thread) override;
  void RemoveConnectionRow(TSocketDispatcherThread& thread) override;

  bool RowsFromAnyThread() const override { return FRowsFromAnyThread.load(std::memory_order_acquire); }
  // Set before any port is opened with this console.
  void SetRowsFromAnyThread(bool value) { FRowsFromAnyThread.store(value, std::memory_order_release); }
  bool RegisteredOnly() const override { return FRegisteredOnly.load(std::memory_order_acquire); }
  void SetRegisteredOnly(bool value) { FRegisteredOnly.store(value, std::memory_order_release); }
  bool ShowHost() const { return FShowHost.load(std::memory_order_acquire); }
  // New rows follow the switch; RefreshHosts makes the rows there follow.
  void SetShowHost(bool value) { FShowHost.store(value, std::memory_order_release); }
  // Null: the system's resolver (net::LookupHostName).
  void SetReverseLookup(TReverseLookup lookup) { FReverseLookup = std::move(lookup); }
  void SetOnChanged(TOnChanged onChanged) { FOnChanged = std::move(onChanged); }

  std::vector<TConnectionRow> Rows() const;
  int RowCount() const;
  // A copy of row index; an empty row when there is none.
  TConnectionRow RowAt(int index) const;
  // The status line: "当前  %d  用户连接".
  std::string UserStatus() const;
  // Rows added since the start (each connection adds one).
  std::uint64_t RowsAdded() const noexcept { return FRowsAdded.load(std::memory_order_acquire); }

  // Every row's host text again, by the show-host switch.
  void RefreshHosts();
  // Orders the rows by less (rows that compare equal keep their order);
  // rows added later go to the end.
  void Sort(const std::function<bool(const TConnectionRow&, const TConnectionRow&)>& less);
  // Closes the client sockets of the rows with these ids (rows already gone
  // are passed over); each thread then removes its own row. Main thread of a
  // console that shows the rows (a row's thread is valid there).
  void Disconnect(const std::vector<std::uint64_t>& ids);

 private:
  // The host column's text for a client address.
  std::string HostText(const std::string& address) const;
  void Changed(EChange change, int row) const {
    if (FOnChanged) FOnChanged(change, row);
  }

  std::atomic<bool> FRowsFromAnyThread{true};
  std::atomic<bool> FRegisteredOnly{true};
  std::atomic<bool> FShowHost{false};
  std::atomic<std::uint64_t> FRowsAdded{0};
  TReverseLookup FReverseLookup;
  TOnChanged FOnChanged;
  mutable std::mutex FLock;
  std::vector<TConnectionRow> FRows;  // guarded by FLock
};

}  // namespace ss::dispatch
