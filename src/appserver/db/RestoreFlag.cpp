#include "appserver/db/RestoreFlag.h"

#include <mutex>
#include <shared_mutex>

namespace ss::appserver {

std::atomic<std::int32_t> RestoreInProgress{0};

namespace {

// Held shared by every gated attach, exclusively while the flag rises.
std::shared_mutex GAttachGate;

}  // namespace

ERestoreInProgress::ERestoreInProgress()
    : EDatabaseError("The site database is being restored: connections open again when the restore has ended") {}

void SetRestoreInProgress(bool restoring) {
  if (!restoring) {
    RestoreInProgress.store(0);
    return;
  }
  std::unique_lock lock(GAttachGate);
  RestoreInProgress.store(1);
}

void AttachUnlessRestoring(const std::function<void()>& attach) {
  std::shared_lock lock(GAttachGate);
  if (RestoreInProgress.load() == 1) throw ERestoreInProgress();
  attach();
}

}  // namespace ss::appserver
