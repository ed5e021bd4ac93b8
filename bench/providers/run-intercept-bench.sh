#!/usr/bin/env bash
# The fetch benchmark through each data interceptor, one run each: the same
# 1,000,000 rows of six columns read by a client through the socket server
# (openqry + AS_GetRecords in packets of 5000 rows) with no interceptor, with
# the zstd interceptor and with the secure interceptor; rows per second and
# bytes on the wire (both directions, as the kernel counts them) for each.
#
#   bench/providers/run-intercept-bench.sh [BUILD_DIR] [--rows N] [--page ROWS]
#
# Needs no database server: the socket server reads the site database with
# the embedded engine. Everything lives in a temporary folder (its own machine
# root with the plugins registered and a key file) removed at the end.
set -euo pipefail

BUILD_DIR=build
ROWS=1000000
PAGE=5000
while (($#)); do
  case "$1" in
    --rows) ROWS=$2; shift 2 ;;
    --page) PAGE=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) BUILD_DIR=$1; shift ;;
  esac
done

SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j2 --target bench_providers_fetch bench_providers_host regsvr ss_zstd_intercept ss_secure_intercept
BIN=$(cd "$BUILD_DIR/bin" && pwd)
LIB=$(cd "$BUILD_DIR/lib" && pwd)

WORK=$(mktemp -d /tmp/ss-interceptbench.XXXXXX)
HOST_PID=""
stop_host() {
  [[ -n $HOST_PID ]] || return 0
  kill "$HOST_PID" 2>/dev/null || true
  wait "$HOST_PID" 2>/dev/null || true
  HOST_PID=""
}
cleanup() { stop_host; rm -rf "$WORK"; }
trap cleanup EXIT

export SOCKETSERVER_SYSROOT=$WORK/root
mkdir -p "$WORK/site/data" "$SOCKETSERVER_SYSROOT"
echo "run-intercept-bench: making $ROWS rows"
"$BIN/bench_providers_fetch" --make-database "$WORK/site/data/rivoredaz.fdb" "$ROWS" ""
"$BIN/regsvr" -s "$LIB/libss_zstd_intercept.so"
"$BIN/regsvr" -s "$LIB/libss_secure_intercept.so"
KEY=$SOCKETSERVER_SYSROOT/etc/socketserver/secure-intercept.key  # where registration points KeyFile
mkdir -p "$(dirname "$KEY")"
(umask 077; head -c 32 /dev/urandom | od -An -tx1 -v | tr -d ' \n' >"$KEY")

ZSTD={32F8980A-E712-4D60-A9B6-8B8A29C3FBFC}
SECURE={DE536A64-F9B1-49ED-94E5-1E89678EE83C}

run() {  # $1 name, $2 class id ("" for none), $3 key file ("" for none)
  "$BIN/bench_providers_host" "$WORK/site" $2 >"$WORK/host.out" 2>"$WORK/host.err" &
  HOST_PID=$!
  for _ in $(seq 100); do grep -q '^listening on' "$WORK/host.out" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(awk '/^listening on/ {print $3}' "$WORK/host.out")
  [[ -n $port ]] || { echo "run-intercept-bench: the socket server did not start:" >&2; cat "$WORK/host.err" >&2; exit 1; }
  echo
  echo "==== $1 ===="
  SS_BENCH_SERVER_PORT=$port SS_BENCH_PAGES=$PAGE SS_BENCH_INTERCEPT=$2 SS_BENCH_KEY_FILE=$3 \
    "$BIN/bench_providers_fetch" --benchmark_color=false | sed 's/\x1b\[[0-9;]*m//g' | tee "$WORK/$1.txt"
  stop_host
}

echo "run-intercept-bench: load $(cut -d' ' -f1-3 /proc/loadavg)"
run none "" ""
run zstd "$ZSTD" ""
run secure "$SECURE" "$KEY"
echo "run-intercept-bench: load $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "==== summary ===="
printf '%-8s %14s %16s %14s\n' plugin rows/s "wire bytes" "wire bytes/row"
for name in none zstd secure; do
  # Columns: name, time, unit, CPU, unit, iterations, bytes/row, rows, rows/s, wire bytes, wire bytes/row.
  awk -v name="$name" '/^BM_ServerFetch/ {printf "%-8s %14s %16s %14s\n", name, $9, $10, $11; exit}' "$WORK/$name.txt"
done
