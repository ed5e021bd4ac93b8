#include "appserver/db/RestoreFlag.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace ss::appserver {

std::atomic<std::int32_t> RestoreInProgress{0};

namespace {

// Held shared by every gated attach, exclusively while the flag rises.
std::shared_mutex GAttachGate;

// Held while the watchers are told of a change and while the list changes.
std::mutex GWatchersLock;
std::vector<IRestoreFlagWatcher*> GWatchers;  // guarded by GWatchersLock

}  // namespace

ERestoreInProgress::ERestoreInProgress()
    : EDatabaseError("The site database is being restored: connections open again when the restore has ended") {}

void SetRestoreInProgress(bool restoring) {
  if (restoring) {
    std::unique_lock gate(GAttachGate);
    RestoreInProgress.store(1);
  } else {
    RestoreInProgress.store(0);
  }
  // Outside the gate: a watcher letting go may wait for its own attach,
  // which needs the gate to find the flag up.
  std::lock_guard lock(GWatchersLock);
  for (IRestoreFlagWatcher* watcher : GWatchers) {
    if (restoring) {
      watcher->RestoreStarting();
    } else {
      watcher->RestoreEnded();
    }
  }
}

void AddRestoreFlagWatcher(IRestoreFlagWatcher* watcher) {
  std::lock_guard lock(GWatchersLock);
  GWatchers.push_back(watcher);
}

void RemoveRestoreFlagWatcher(IRestoreFlagWatcher* watcher) {
  std::lock_guard lock(GWatchersLock);
  GWatchers.erase(std::remove(GWatchers.begin(), GWatchers.end(), watcher), GWatchers.end());
}

void AttachUnlessRestoring(const std::function<void()>& attach) {
  std::shared_lock lock(GAttachGate);
  if (RestoreInProgress.load() == 1) throw ERestoreInProgress();
  attach();
}

}  // namespace ss::appserver
