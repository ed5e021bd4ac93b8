#!/usr/bin/env bash
# The fetch benchmark through each data interceptor, one run each: the same
# 1,000,000 rows of six columns read by a client through the socket server
# (openqry + AS_GetRecords in packets of 5000 rows) with no interceptor, with
# the zstd interceptor and with the secure interceptor; rows per second, bytes
# on the wire (both directions, as the kernel counts them) and the processor
# time the server and the client spent, for each. On a busy machine the rows
# per second follow the load; the processor time hardly does.
#
#   bench/providers/run-intercept-bench.sh [BUILD_DIR] [--rows N] [--page ROWS] [--rounds N]
#
# The three servers run side by side and the fetches take turns, ROUNDS
# rounds (default 3), so a change of the machine's load touches each alike;
# the summary gives the median rows per second.
#
# Needs no database server: the socket server reads the site database with
# the embedded engine. Everything lives in a temporary folder (its own machine
# root with the plugins registered and a key file) removed at the end.
set -euo pipefail

BUILD_DIR=build
ROWS=1000000
PAGE=5000
ROUNDS=3
while (($#)); do
  case "$1" in
    --rows) ROWS=$2; shift 2 ;;
    --page) PAGE=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) BUILD_DIR=$1; shift ;;
  esac
done

SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j2 --target bench_providers_fetch bench_providers_host regsvr ss_zstd_intercept ss_secure_intercept
BIN=$(cd "$BUILD_DIR/bin" && pwd)
LIB=$(cd "$BUILD_DIR/lib" && pwd)

WORK=$(mktemp -d /tmp/ss-interceptbench.XXXXXX)
declare -A HOST PORT INTERCEPT KEYFILE
cleanup() {
  for pid in "${HOST[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${HOST[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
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

# User and system time of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
TICKS=$(getconf CLK_TCK)

PLUGINS=(none zstd secure)
INTERCEPT=([none]="" [zstd]="{32F8980A-E712-4D60-A9B6-8B8A29C3FBFC}" [secure]="{DE536A64-F9B1-49ED-94E5-1E89678EE83C}")
KEYFILE=([none]="" [zstd]="" [secure]="$KEY")

# Each server has a copy of the database: the embedded engine keeps a file to one process.
for name in "${PLUGINS[@]}"; do
  mkdir -p "$WORK/$name/data"
  cp "$WORK/site/data/rivoredaz.fdb" "$WORK/$name/data/"
  "$BIN/bench_providers_host" "$WORK/$name" ${INTERCEPT[$name]} >"$WORK/$name.host.out" 2>"$WORK/$name.host.err" &
  HOST[$name]=$!
done
for name in "${PLUGINS[@]}"; do
  for _ in $(seq 100); do grep -q '^listening on' "$WORK/$name.host.out" 2>/dev/null && break; sleep 0.1; done
  PORT[$name]=$(awk '/^listening on/ {print $3}' "$WORK/$name.host.out")
  [[ -n ${PORT[$name]} ]] || { echo "run-intercept-bench: the $name server did not start:" >&2; cat "$WORK/$name.host.err" >&2; exit 1; }
  echo 0 >"$WORK/$name.ticks"
done

fetch() {  # $1 plugin
  local before after
  before=$(cpu_ticks "${HOST[$1]}")
  SS_BENCH_SERVER_PORT=${PORT[$1]} SS_BENCH_PAGES=$PAGE SS_BENCH_INTERCEPT=${INTERCEPT[$1]} SS_BENCH_KEY_FILE=${KEYFILE[$1]} \
    "$BIN/bench_providers_fetch" --benchmark_color=false 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$WORK/run.txt"
  after=$(cpu_ticks "${HOST[$1]}")
  grep '^BM_ServerFetch' "$WORK/run.txt" | sed "s/^/$1 /" | tee -a "$WORK/results.txt"
  echo $(( $(cat "$WORK/$1.ticks") + after - before )) >"$WORK/$1.ticks"
}

echo "run-intercept-bench: load $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
  echo "---- round $round"
  for name in "${PLUGINS[@]}"; do fetch "$name"; done
done
echo "run-intercept-bench: load $(cut -d' ' -f1-3 /proc/loadavg)"

# Columns of a result line: plugin, name, time, unit, CPU, unit, iterations,
# bytes/row, rows, rows/s, wire bytes, wire bytes/row.
echo
echo "==== summary (median rows/s of $ROUNDS rounds; processor time per fetch) ===="
printf '%-8s %12s %12s %14s %11s %11s\n' plugin rows/s "wire bytes" "wire bytes/row" "server CPU" "client CPU"
for name in "${PLUGINS[@]}"; do
  awk -v name="$name" -v ticks="$(cat "$WORK/$name.ticks")" -v hz="$TICKS" -v rounds="$ROUNDS" '
    $1 == name {
      rate = $10; sub(/\/s$/, "", rate)
      scale = 1; if (rate ~ /k$/) scale = 1e3; else if (rate ~ /M$/) scale = 1e6
      sub(/[kM]$/, "", rate); rates[n++] = rate * scale
      wire = $11; perrow = $12
      cpu += ($6 == "ms" ? $5 / 1000 : $5)
    }
    END {
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (rates[j] < rates[i]) { t = rates[i]; rates[i] = rates[j]; rates[j] = t }
      median = n % 2 ? rates[(n - 1) / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2
      printf "%-8s %12.0f %12s %14s %10.2fs %10.2fs\n", name, median, wire, perrow, ticks / hz / rounds, cpu / n
    }' "$WORK/results.txt"
done
