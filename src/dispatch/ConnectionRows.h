// TConnectionRows: the plain console for sockhost, the tests and the
// benchmarks. It keeps one row per connection being served, as the console's
// connection list does, and the two switches of that page (show host names,
// registered objects only).
//
// Threads: rows are added and removed by the connection threads themselves
// (RowsFromAnyThread: nothing is shown, the rows are under FLock), or, after
// SetRowsFromAnyThread(false), on the main thread inside the threads'
// synchronised calls, as a console that shows them has it; the read-outs and
// the switches may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/ConnectionConsole.h"
#include "platform/com/ComTypes.h"

namespace ss::dispatch {

struct TConnectionRow {
  // Valid on the main thread while the row exists when rows go through the
  // main thread (RowsFromAnyThread false); otherwise only an identity.
  const TSocketDispatcherThread* Thread = nullptr;
  std::uint64_t ThreadSerial = 0;   // the thread's number within its port
  std::uint64_t Id = 0;             // the row's number, once per connection in the list's life (1, 2, ...)
  int LocalPort = -1;               // the port the client connected to; -1 unreadable
  std::string Address;              // dotted; empty once the socket is closed
  std::string Host;                 // "(Not Shown)", a name, or "(Unknown)"
  com::DATE ActivityTime = 0;       // the thread's FLastActivityTime when added
  bool RegisteredOnly = true;       // the switch the thread was made with
};

class TConnectionRows final : public IConnectionConsole {
 public:
  static constexpr const char* kNotShown = "(Not Shown)";
  static constexpr const char* kUnknown = "(Unknown)";

  void AddConnectionRow(TSocketDispatcherThread& thread) override;
  void RemoveConnectionRow(TSocketDispatcherThread& thread) override;

  bool RowsFromAnyThread() const override { return FRowsFromAnyThread.load(std::memory_order_acquire); }
  // Set before any port is opened with this console.
  void SetRowsFromAnyThread(bool value) { FRowsFromAnyThread.store(value, std::memory_order_release); }
  bool RegisteredOnly() const override { return FRegisteredOnly.load(std::memory_order_acquire); }
  void SetRegisteredOnly(bool value) { FRegisteredOnly.store(value, std::memory_order_release); }
  bool ShowHost() const { return FShowHost.load(std::memory_order_acquire); }
  void SetShowHost(bool value) { FShowHost.store(value, std::memory_order_release); }

  std::vector<TConnectionRow> Rows() const;
  int RowCount() const;
  // The status line: "当前  %d  用户连接".
  std::string UserStatus() const;
  // Rows added since the start (each connection adds one).
  std::uint64_t RowsAdded() const noexcept { return FRowsAdded.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> FRowsFromAnyThread{true};
  std::atomic<bool> FRegisteredOnly{true};
  std::atomic<bool> FShowHost{false};
  std::atomic<std::uint64_t> FRowsAdded{0};
  mutable std::mutex FLock;
  std::vector<TConnectionRow> FRows;  // guarded by FLock
};

}  // namespace ss::dispatch
