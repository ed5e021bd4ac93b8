#include "appserver/db/SiteDatabaseHold.h"

#include <algorithm>

namespace ss::appserver {

TSiteDatabaseHold::TSiteDatabaseHold(std::function<TConnectionParams()> params, std::chrono::milliseconds interval)
    : FParams(std::move(params)), FInterval(interval), FConnection("SiteDatabaseHold") {
  if (FInterval.count() <= 0) throw EError("The site database hold needs a positive interval");
  FConnection.SetFollowsRestoreFlag(true);
  AddRestoreFlagWatcher(this);
  try {
    FThread = std::thread([this] { Run(); });
  } catch (...) {
    RemoveRestoreFlagWatcher(this);
    throw;
  }
}

TSiteDatabaseHold::~TSiteDatabaseHold() {
  // First out of the watchers (waiting for a call under way), so no restore
  // reaches a hold that is going.
  RemoveRestoreFlagWatcher(this);
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
  std::lock_guard lock(FLock);
  LetGo();
}

bool TSiteDatabaseHold::Holding() const {
  std::lock_guard lock(FLock);
  return FConnection.Connected();
}

std::int64_t TSiteDatabaseHold::AttachmentId() const {
  std::lock_guard lock(FLock);
  return FConnection.Connected() ? FAttachmentId : -1;
}

std::string TSiteDatabaseHold::LastError() const {
  std::lock_guard lock(FLock);
  return FLastError;
}

void TSiteDatabaseHold::RestoreStarting() {
  std::lock_guard lock(FLock);
  LetGo();
}

void TSiteDatabaseHold::RestoreEnded() {
  {
    std::lock_guard lock(FLock);
    FWakeUp = true;
    FRetryFactor = 1;  // a new database: try at once, as if nothing had failed
  }
  FWake.notify_all();
}

void TSiteDatabaseHold::Run() {
  std::unique_lock lock(FLock);
  while (!FStopping) {
    CheckHeld();
    TryHold();
    FWake.wait_for(lock, FInterval * FRetryFactor, [this] { return FStopping || FWakeUp; });
    FWakeUp = false;
  }
}

void TSiteDatabaseHold::TryHold() {
  if (FConnection.Connected() || RestoreInProgress.load() == 1) return;
  try {
    FConnection.Params() = FParams();
    FConnection.Params().SetValue("ProcessName", kSiteDatabaseHoldName);
    FConnection.Open();
    FAttachmentId = FConnection.AttachmentId();
    FLastError.clear();
    FRetryFactor = 1;
  } catch (const ERestoreInProgress&) {
    // The flag rose meanwhile: the hold attaches again when it drops.
  } catch (const std::exception& error) {
    LetGo();
    FLastError = error.what();
    FRetryFactor = std::min(FRetryFactor * 2, kMaxRetryFactor);
  }
}

void TSiteDatabaseHold::CheckHeld() {
  if (!FConnection.Connected()) return;
  try {
    FConnection.AttachmentId();  // a question the engine answers only for a live attachment
    return;
  } catch (const std::exception& error) {
    FLastError = error.what();
  }
  LetGo();
}

void TSiteDatabaseHold::LetGo() noexcept {
  try {
    FConnection.Close();
  } catch (const std::exception&) {
    FConnection.ConnectionLost();  // the attachment goes either way
  }
  FAttachmentId = -1;
}

}  // namespace ss::appserver
