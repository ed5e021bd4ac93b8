#!/usr/bin/env bash
# Sets up, configures, builds and runs the whole test suite with CTest.
#   scripts/test.sh                  normal build in build/
#   SANITIZE=address scripts/test.sh ASan + UBSan build in build-address/
#   SANITIZE=thread  scripts/test.sh TSan build in build-thread/
# Extra arguments go to ctest (for example -R Variant or -L protocol).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

SANITIZE="${SANITIZE:-}"
BUILD_DIR="build${SANITIZE:+-$SANITIZE}"
JOBS="$(nproc)"

cmake -S . -B "$BUILD_DIR" -DSANITIZE="$SANITIZE" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOCKETSERVER_BENCH="$([[ -z $SANITIZE ]] && echo ON || echo OFF)"
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
