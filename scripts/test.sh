#!/usr/bin/env bash
# Sets up, configures, builds and runs the whole test suite with CTest.
#   scripts/test.sh                  normal build in build/
#   SANITIZE=address scripts/test.sh ASan + UBSan build in build-address/
#   SANITIZE=thread  scripts/test.sh TSan build in build-thread/
#   TOOLCHAIN=clang SANITIZE=address scripts/test.sh
#                                    the same with clang in build-address-clang/,
#                                    fuzz targets included (scripts/fuzz.sh then
#                                    runs them from that build: FUZZ_BUILD_DIR)
# Extra arguments go to ctest (for example -R Variant or -L protocol).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

SANITIZE="${SANITIZE:-}"
TOOLCHAIN="${TOOLCHAIN:-gcc}"
BUILD_DIR="build${SANITIZE:+-$SANITIZE}"
JOBS="$(nproc)"
EXTRA=()
if [[ $TOOLCHAIN == clang ]]; then
  BUILD_DIR="$BUILD_DIR-clang"
  EXTRA=(-DCMAKE_CXX_COMPILER="$(command -v clang++-14)" -DCMAKE_C_COMPILER="$(command -v clang-14)")
  if [[ $SANITIZE == address ]]; then
    # Coverage-instrumented like the fuzz build, so one build serves both.
    EXTRA+=(-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DSOCKETSERVER_FUZZ=ON)
  fi
elif [[ $TOOLCHAIN != gcc ]]; then
  echo "test.sh: TOOLCHAIN must be gcc or clang" >&2
  exit 2
fi

# Line tables are all the debug information a failing test's stack trace
# needs, and they keep the build well within CI's time on two cores.
if [[ -z $SANITIZE ]]; then
  FLAGS="-O2 -g1 -DNDEBUG"
  BENCH=ON
else
  FLAGS="-O1 -g1"
  BENCH=OFF
fi
# Warnings are errors here (and so in CI), unlike in a user's build.
cmake -S . -B "$BUILD_DIR" -DSANITIZE="$SANITIZE" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" \
  -DSOCKETSERVER_BENCH="$BENCH" -DSOCKETSERVER_WERROR=ON "${EXTRA[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"

# intercept_tls_get_addr=0: the address checker's guess at where a run-time
# loaded library's thread-local block starts reads memory this C library does
# not lay out that way, and the leak checker can crash on it at exit (see
# tests/appserver/EngineEnvironment.cpp); the programs the tests start (the
# hosts) inherit this.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}"
# The server programs the tests start attach to the database engine, whose
# client library keeps process-long tables the leak checker would report,
# and whose own locking the thread checker cannot follow (tests/support/*.supp).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan-hosts.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan-hosts.supp}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
