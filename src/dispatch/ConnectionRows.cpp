#include "dispatch/ConnectionRows.h"

#include <algorithm>
#include <exception>

#include "dispatch/SocketDispatcherThread.h"
#include "platform/text/Text.h"

namespace ss::dispatch {

void TConnectionRows::AddConnectionRow(TSocketDispatcherThread& thread) {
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
  if (!ShowHost()) {
    row.Host = kNotShown;
  } else {
    if (!row.Address.empty()) {
      try {
        row.Host = socket->RemoteHost();
      } catch (const std::exception&) {
        row.Host.clear();
      }
    }
    if (row.Host.empty()) row.Host = kUnknown;
  }
  std::lock_guard lock(FLock);
  row.Id = FRowsAdded.fetch_add(1, std::memory_order_acq_rel) + 1;
  FRows.push_back(std::move(row));
}

void TConnectionRows::RemoveConnectionRow(TSocketDispatcherThread& thread) {
  std::lock_guard lock(FLock);
  auto it = std::find_if(FRows.begin(), FRows.end(), [&thread](const TConnectionRow& r) { return r.Thread == &thread; });
  if (it != FRows.end()) FRows.erase(it);
}

std::vector<TConnectionRow> TConnectionRows::Rows() const {
  std::lock_guard lock(FLock);
  return FRows;
}

int TConnectionRows::RowCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FRows.size());
}

std::string TConnectionRows::UserStatus() const { return text::Format("当前  %d  用户连接", RowCount()); }

}  // namespace ss::dispatch
