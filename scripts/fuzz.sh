#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, every library
# instrumented for coverage) and runs each for a while over its seed corpus
# in fuzz/corpus/<target>/. New inputs go to a scratch folder, never into
# the repository; reproducers of failures are kept in <build>/crashes/.
# Exits non-zero on any crash, leak or sanitizer report.
#
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz)
#   FUZZ_SECONDS    seconds per target (default: 30)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
targets=(fuzz_load_frame fuzz_read_value fuzz_handle_block fuzz_cut_frames fuzz_zstd_intercept fuzz_secure_intercept
         fuzz_zstd_interpret fuzz_delta_packet)

cxx=$(command -v clang++-14 || command -v clang++ || true)
cc=$(command -v clang-14 || command -v clang || true)
if [[ -z $cxx || -z $cc ]]; then
  echo "fuzz.sh: clang is not installed" >&2
  exit 1
fi

# A build folder configured already (by scripts/test.sh with TOOLCHAIN=clang
# SANITIZE=address, which CI runs first) is used as it is.
if [[ ! -f $build/CMakeCache.txt ]]; then
cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DSANITIZE=address -DSOCKETSERVER_FUZZ=ON -DSOCKETSERVER_BENCH=OFF -DSOCKETSERVER_WERROR=ON >/dev/null
fi
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  echo "== $target (${seconds}s)"
  if "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$scratch/$target-" "$scratch/$target" "fuzz/corpus/$target" >"$log" 2>&1 \
     && ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:' "$log"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    echo "$target: ${runs:-?} executions, clean"
  else
    failed=1
    echo "$target: FAILED" >&2
    tail -n 60 "$log" >&2
    for artifact in "$scratch/$target"-*; do
      [[ -e $artifact ]] || continue
      mkdir -p "$build/crashes"
      cp "$artifact" "$build/crashes/"
      echo "reproducer kept in $build/crashes/$(basename "$artifact")" >&2
    done
  fi
done
exit $failed
