#!/usr/bin/env bash
# Sets up, builds and starts the server. Only what it starts is built (the
# suite and the benchmarks are scripts/test.sh's business), and compiler
# warnings do not stop the build unless the build folder was configured so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what this script runs, and the client to try it with.
cmake --build build -j "$(nproc)" --target socketserver socketclient

# socketserver in desktop mode: the configured ports (port 211 on a first
# start), the application server over the embedded database engine, and the
# console in the system tray. Without a display it runs unseen and writes
# each message box to standard error as "[caption] text". On a first start
# it creates the empty site database beside the program (build/bin/data/),
# or the file named by database= in $SOCKETSERVER_SYSROOT/etc/socketserver/database.conf.
# Machine-wide state (registry hives, the single-instance lock, the autostart
# entry) lives under $SOCKETSERVER_SYSROOT, by default the folder .run/ of
# this checkout, so trying the server out leaves the machine itself
# untouched; set SOCKETSERVER_SYSROOT=/ to use the real one.
export SOCKETSERVER_SYSROOT="${SOCKETSERVER_SYSROOT:-$PWD/.run}"
mkdir -p "$SOCKETSERVER_SYSROOT"
echo "run: machine-wide state under $SOCKETSERVER_SYSROOT; stop with Ctrl+C" >&2
exec build/bin/socketserver --create-database "$@"
