// TScopeGuard: runs a clean-up step when the scope ends, however it ends,
// unless Dismiss was called first. The step must not throw. One thread.
#pragma once

#include <utility>

namespace ss::base {

template <typename TStep>
class TScopeGuard {
 public:
  explicit TScopeGuard(TStep step) noexcept : FStep(std::move(step)) {}
  ~TScopeGuard() {
    if (FActive) FStep();
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

  // The step will not run.
  void Dismiss() noexcept { FActive = false; }

 private:
  TStep FStep;
  bool FActive = true;
};

}  // namespace ss::base
