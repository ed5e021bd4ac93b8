#!/usr/bin/env bash
# The start-and-stop cases repeated under load: two CPU-bound processes run
# beside them for the whole run (and end however the run ends), so that the
# races of the start-up and of the ordered end get their chance. Not part of
# the normal suite: run it after a change to the start-up, the stop signals,
# the service's controls or the main loop. Exits non-zero at the first
# failing run.
#
#   STRESS_BUILD_DIR  build folder with socketserver and the tests built
#                     (default: build)
#   STRESS_REPEAT     runs of each case (default: 200)
#   STRESS_TESTS      the cases, a ctest -R pattern (default: the stop cases
#                     of the desktop, of service mode and of the controller)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${STRESS_BUILD_DIR:-build}
repeat=${STRESS_REPEAT:-200}
tests=${STRESS_TESTS:-'ProgramStopTest|ServiceModeTest|ServiceControllerEarlyStopTest|MainLoopTest'}

load=()
end_load() {
  for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap end_load EXIT
for _ in 1 2; do
  yes >/dev/null &
  load+=("$!")
done

ctest --test-dir "$build" -R "$tests" --repeat "until-fail:$repeat" --output-on-failure
