/*
 * Keeps the library's live-object count in one function-local atomic.
 */
#include "intercept/common/PluginModule.h"

namespace ss::intercept {

std::atomic<long>& ModuleObjects() noexcept {
  static std::atomic<long> count{0};
  return count;
}

}  // namespace ss::intercept
