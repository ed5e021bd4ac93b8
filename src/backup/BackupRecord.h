// TBackupRecord: the last backup or restore the server ran and how it
// ended, for operators asking a running server (`socketserver ctl status`).
// Every run records itself: the daily backup, the dialog's and the control
// channel's.
//
// Any thread; the record is under FLock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "backup/BackupDate.h"

namespace ss::backup {

struct TBackupResult {
  std::string Kind;   // "backup" or "restore"
  TLocalTime When;    // when it ended
  bool Ok = false;
  std::string Text;   // the success note, or the failure's message
};

class TBackupRecord {
 public:
  void Record(TBackupResult result) {
    const std::lock_guard<std::mutex> lock(FLock);
    FLast = std::move(result);
  }
  std::optional<TBackupResult> Last() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FLast;
  }

 private:
  mutable std::mutex FLock;
  std::optional<TBackupResult> FLast;  // guarded by FLock
};

}  // namespace ss::backup
