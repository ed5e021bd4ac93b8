// WaitUntil: the tests' one way to wait for something another thread or
// process brings about. It checks a condition until it holds or a deadline
// passes, never longer, so a fault shows as a failed expectation instead of
// a hung suite, and a passing run waits only as long as the work takes.
// Header only; any thread.
#pragma once

#include <chrono>
#include <thread>

namespace ss::testing {

// Checks done() at once and then every `poll` until it returns true (true)
// or `timeout` has passed (false, after one last check).
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace ss::testing
