#!/usr/bin/env bash
# Sets up, builds and starts the server. Only what it starts is built (the
# suite and the benchmarks are scripts/test.sh's business), and compiler
# warnings do not stop the build unless the build folder was configured so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target sockhost

# The serving host: the configured ports (port 211 on a first start) and the
# application server over the embedded database engine. On a first start it
# creates the empty site database beside the program (build/bin/data/).
# Machine-wide state (registry hives) lives under $SOCKETSERVER_SYSROOT, by
# default the folder .run/ of this checkout, so trying the server out leaves
# the machine itself untouched; set SOCKETSERVER_SYSROOT=/ to use the real one.
export SOCKETSERVER_SYSROOT="${SOCKETSERVER_SYSROOT:-$PWD/.run}"
mkdir -p "$SOCKETSERVER_SYSROOT"
echo "run: machine-wide state under $SOCKETSERVER_SYSROOT; stop with Ctrl+C" >&2
exec build/bin/sockhost --create-database "$@"
