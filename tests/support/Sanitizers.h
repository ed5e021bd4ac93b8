// Whether this build runs under the address or thread checker. Such a build
// keeps freed memory in quarantine and adds shadow memory of its own, so a
// process's resident size says little there: tests print such figures in
// every build and hold them to a bound only in a plain build.
#pragma once

#include <cstdlib>
#include <string>

namespace ss::testing {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SS_TEST_SANITIZED_BUILD 1
#endif
#if __has_feature(thread_sanitizer)
#define SS_TEST_THREAD_CHECKED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(SS_TEST_SANITIZED_BUILD)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Whether this build runs under the thread checker, which holds a signal
// back until the receiving thread next passes through code it watches: a
// stop sent into a start-up window then lands at a moment of the checker's
// choosing, not the test's.
#if defined(__SANITIZE_THREAD__) || defined(SS_TEST_THREAD_CHECKED_BUILD)
inline constexpr bool kThreadCheckedBuild = true;
#else
inline constexpr bool kThreadCheckedBuild = false;
#endif

// "TSAN_OPTIONS=…" for a child program that runs the database engine: the
// options this process has, with the thread checker's deadlock detector off
// (the engine holds more locks at once than the detector can follow; the
// suppressions cover its lock order). Harmless in other builds.
inline std::string EngineChildThreadOptions() {
  const char* inherited = std::getenv("TSAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  if (!options.empty()) options += ":";
  return "TSAN_OPTIONS=" + options + "detect_deadlocks=0";
}

}  // namespace ss::testing
