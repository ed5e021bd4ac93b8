/*
 * Keeps one row per served connection in a vector under FLock and reports each change through
 * Changed after the lock is released. AddConnectionRow gathers the thread's and socket's details,
 * including the host lookup, before it takes the lock.
 */
#include "dispatch/ConnectionRows.h"

#include <algorithm>
#include <exception>

#include "dispatch/SocketDispatcherThread.h"
#include "platform/net/HostNames.h"
#include "platform/text/Text.h"

namespace ss::dispatch {

std::string TConnectionRows::HostText(const std::string& address) const {
  // With the switch off no lookup is made. An empty address, or a lookup that finds no name, gives
  // the unknown-host text.
  if (!ShowHost()) return kNotShown;
  std::string name;
  if (!address.empty()) name = FReverseLookup ? FReverseLookup(address) : net::LookupHostName(address);
  return name.empty() ? kUnknownHost : name;
}

void TConnectionRows::AddConnectionRow(TSocketDispatcherThread& thread) {
  // A socket whose ends cannot be read still gets its row (-1, no address):
  // the row must be there for the thread to remove it.
  TConnectionRow row;
  row.Thread = &thread;
  row.ThreadSerial = thread.SerialNumber();
  row.ActivityTime = thread.LastActivityTime();
  row.RegisteredOnly = thread.RegisteredOnlyFlag();
  const net::TWinSocket* socket = thread.ClientSocket();
  if (socket && socket->Handle() >= 0) {
    try {
      row.LocalPort = socket->LocalPort();
    } catch (const std::exception&) {
      row.LocalPort = -1;
    }
  }
  if (socket && socket->Connected()) {
    try {
      row.Address = socket->RemoteAddress();
    } catch (const std::exception&) {
      row.Address.clear();
    }
  }
  row.Host = HostText(row.Address);
  int index = 0;
  {
    std::lock_guard lock(FLock);
    // Ids start at 1 and rise by one per row, so 0 never names a row. The increment happens under
    // FLock, so ids follow the order in which rows are appended.
    row.Id = FRowsAdded.fetch_add(1, std::memory_order_acq_rel) + 1;
    FRows.push_back(std::move(row));
    // The reported index is the appended row's position, the last one.
    index = static_cast<int>(FRows.size()) - 1;
  }
  Changed(EChange::Added, index);
}

void TConnectionRows::RemoveConnectionRow(TSocketDispatcherThread& thread) {
  int index = -1;
  {
    std::lock_guard lock(FLock);
    auto it = std::find_if(FRows.begin(), FRows.end(), [&thread](const TConnectionRow& r) { return r.Thread == &thread; });
    // A thread with no row returns without notifying the view.
    if (it == FRows.end()) return;
    index = static_cast<int>(it - FRows.begin());
    FRows.erase(it);
  }
  Changed(EChange::Removed, index);
}

std::vector<TConnectionRow> TConnectionRows::Rows() const {
  std::lock_guard lock(FLock);
  return FRows;
}

int TConnectionRows::RowCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FRows.size());
}

TConnectionRow TConnectionRows::RowAt(int index) const {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= static_cast<int>(FRows.size())) return {};
  return FRows[static_cast<std::size_t>(index)];
}

std::string TConnectionRows::UserStatus() const { return text::Format(kUserStatus, RowCount()); }

void TConnectionRows::RefreshHosts() {
  // The lookups run outside the lock: the resolver may take its time.
  std::vector<TConnectionRow> rows = Rows();
  for (TConnectionRow& row : rows) row.Host = HostText(row.Address);
  {
    std::lock_guard lock(FLock);
    for (TConnectionRow& row : FRows) {
      // Rows are matched by id because rows may have been added, removed or reordered while the
      // lookups ran. A row added meanwhile keeps the host text it was given.
      auto it = std::find_if(rows.begin(), rows.end(), [&row](const TConnectionRow& r) { return r.Id == row.Id; });
      if (it != rows.end()) row.Host = std::move(it->Host);
    }
  }
  Changed(EChange::Changed, -1);
}

void TConnectionRows::Sort(const std::function<bool(const TConnectionRow&, const TConnectionRow&)>& less) {
  {
    std::lock_guard lock(FLock);
    std::stable_sort(FRows.begin(), FRows.end(), less);
  }
  Changed(EChange::Changed, -1);
}

void TConnectionRows::Disconnect(const std::vector<std::uint64_t>& ids) {
  for (const TConnectionRow& row : Rows()) {
    // Iterates over a copy, so the sockets are closed without FLock held.
    if (std::find(ids.begin(), ids.end(), row.Id) == ids.end() || row.Thread == nullptr) continue;
    if (net::TWinSocket* socket = row.Thread->ClientSocket()) socket->Close();
  }
}

}  // namespace ss::dispatch
