#!/usr/bin/env bash
# The fetch benchmark, all in one run: 1,000,000 rows of six columns read by
# a client through the socket server (openqry + AS_GetRecords in data
# packets) against the same SELECT read directly with the database client
# library: over TCP from a database server on this machine, with and without
# wire encryption, and from the embedded engine in the reading process (the
# ceiling: no network, no server).
#
#   bench/providers/run-fetch-bench.sh [BUILD_DIR...] [--rows N] [--repetitions N] [--pages LIST]
#
# With several build folders (an older tree's build, say), each one's socket
# server runs beside the others on a copy of the database and is measured in
# the same run; the first build's client reads from all of them. A build
# folder that is configured already is only built (its own sources), never
# configured again.
#
# Needs root: it installs firebird3.0-server from Debian's packages when it is
# missing, and runs the database server as the "firebird" user. Where no init
# system runs, the package installs but does not start the server; this
# script starts /usr/sbin/firebird itself, twice, listening on 127.0.0.1 only:
#   1. as Debian configures it (wire encryption required), and
#   2. with the same configuration but wire encryption allowed off, for the
#      run without encryption.
# Each database server gets a lock folder of its own, so it shares nothing
# with embedded-engine processes of other users. A benchmark user is added to
# the server's security database through the embedded engine before the
# first start and removed again at the end. Everything the script starts is
# stopped when it ends, whatever way it ends.
set -euo pipefail

BUILD_DIRS=()
ROWS=1000000
REPETITIONS=5
PAGES=1000,5000,20000
while (($#)); do
  case "$1" in
    --rows) ROWS=$2; shift 2 ;;
    --repetitions) REPETITIONS=$2; shift 2 ;;
    --pages) PAGES=$2; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    *) BUILD_DIRS+=("$1"); shift ;;
  esac
done
((${#BUILD_DIRS[@]})) || BUILD_DIRS=(build)

SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "run-fetch-bench: run me as root (the database server runs as the firebird user)" >&2
  exit 2
fi

# ---- packages and build ------------------------------------------------------
if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q 'install ok installed'; then
  echo "run-fetch-bench: installing firebird3.0-server"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends firebird3.0-server
fi
FIREBIRD=/usr/sbin/firebird
SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
CONF_DIR=/etc/firebird/3.0
[[ -x $FIREBIRD && -f $SECURITY_DB ]] || { echo "run-fetch-bench: $FIREBIRD or $SECURITY_DB is missing" >&2; exit 1; }

BINS=()
LABELS=()
for dir in "${BUILD_DIRS[@]}"; do
  [[ -f $dir/CMakeCache.txt ]] || cmake -S "$SOURCE_DIR" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j2 --target bench_providers_fetch bench_providers_host
  BINS+=("$(cd "$dir/bin" && pwd)")
  # Named after the folder above the build folder (/work/baseline/build: baseline).
  label=$(basename "$(dirname "$(cd "$dir" && pwd)")" | tr -c 'A-Za-z0-9_\n-' '_')
  for seen in "${LABELS[@]}"; do [[ $seen != "$label" ]] || label="$label${#LABELS[@]}"; done
  LABELS+=("$label")
done
BIN=${BINS[0]}

if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
  echo "run-fetch-bench: something already listens on 127.0.0.1:3050; stop it first" >&2
  exit 1
fi

# ---- the work folder and everything to stop at the end -------------------------
WORK=$(mktemp -d /tmp/ss-fetchbench.XXXXXX)
chmod 755 "$WORK"
BENCH_USER=SSBENCH
BENCH_PASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
export SS_BENCH_PASSWORD=$BENCH_PASSWORD  # handed on through the environment only
SERVER_PID=""
HOST_PIDS=()
USER_ADDED=0

as_firebird() { setpriv --reuid=firebird --regid=firebird --init-groups env FIREBIRD_LOCK="$WORK/lock" "$@"; }

stop_pid() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  for pid in "${HOST_PIDS[@]}"; do stop_pid "$pid"; done
  stop_pid "$SERVER_PID"
  if ((USER_ADDED)); then as_firebird "$BIN/bench_providers_fetch" --drop-user "$SECURITY_DB" "$BENCH_USER" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/site/data" "$WORK/root" "$WORK/fb" "$WORK/lock" "$WORK/plainconf" "$WORK/embedded"
chown firebird:firebird "$WORK/fb" "$WORK/lock"

echo "run-fetch-bench: making $ROWS rows"
"$BIN/bench_providers_fetch" --make-database "$WORK/site/data/rivoredaz.fdb" "$ROWS" "$BENCH_USER"
install -o firebird -g firebird -m 0660 "$WORK/site/data/rivoredaz.fdb" "$WORK/fb/bench.fdb"
cp "$WORK/site/data/rivoredaz.fdb" "$WORK/embedded/bench.fdb"

as_firebird "$BIN/bench_providers_fetch" --add-user "$SECURITY_DB" "$BENCH_USER"
USER_ADDED=1

# ---- the socket servers: one per build, each on its own copy ---------------------
SERVERS=""
for i in "${!BINS[@]}"; do
  site="$WORK/site$i"
  mkdir -p "$site/data"
  cp "$WORK/site/data/rivoredaz.fdb" "$site/data/rivoredaz.fdb"
  SOCKETSERVER_SYSROOT="$WORK/root" "${BINS[$i]}/bench_providers_host" "$site" >"$WORK/host$i.out" 2>"$WORK/host$i.err" &
  HOST_PIDS+=($!)
  for _ in $(seq 100); do grep -q '^listening on' "$WORK/host$i.out" 2>/dev/null && break; sleep 0.1; done
  port=$(awk '/^listening on/ {print $3}' "$WORK/host$i.out")
  [[ -n $port ]] || { echo "run-fetch-bench: the socket server of ${BUILD_DIRS[$i]} did not start:" >&2; cat "$WORK/host$i.err" >&2; exit 1; }
  SERVERS+="${SERVERS:+,}${LABELS[$i]}=$port"
done
rm -f "$WORK/site/data/rivoredaz.fdb"

# ---- one phase: a database server, then both fetches interleaved ------------------
start_server() {  # $1: configuration folder ("" for Debian's own)
  local config=()
  [[ -z $1 ]] || config=(FIREBIRD="$1")
  # setpriv and env replace themselves, so $! is the server's own process.
  setpriv --reuid=firebird --regid=firebird --init-groups env FIREBIRD_LOCK="$WORK/lock" "${config[@]}" \
    "$FIREBIRD" >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
      # Loopback only: any other listening address ends the run.
      if ss -ltnH 'sport = :3050' | awk '{print $4}' | grep -qv '^127\.0\.0\.1:'; then
        echo "run-fetch-bench: the database server listens beyond 127.0.0.1; stopping" >&2
        exit 1
      fi
      return 0
    fi
    sleep 0.1
  done
  echo "run-fetch-bench: the database server did not start" >&2
  cat "$WORK/server.log" >&2
  exit 1
}

run_phase() {  # $1: name, $2: client setting, $3: database (default: the server's), $4: user
  echo
  echo "==== $1 ===="
  SS_BENCH_SERVERS=$SERVERS SS_BENCH_PAGES=$PAGES \
  SS_BENCH_DIRECT_DB="${3:-inet://127.0.0.1:3050/$WORK/fb/bench.fdb}" SS_BENCH_DIRECT_NAME=$1 SS_BENCH_DIRECT_CONFIG=$2 \
  SS_BENCH_USER=${4:-$BENCH_USER} \
    "$BIN/bench_providers_fetch" --benchmark_repetitions="$REPETITIONS" --benchmark_enable_random_interleaving=true \
      --benchmark_color=false | tee -a "$WORK/results.txt"
}

# 1. As Debian configures the server: wire encryption required.
start_server ""
run_phase encrypted ""
stop_pid "$SERVER_PID"; SERVER_PID=""

# 2. The same configuration with wire encryption allowed off; the client turns it off.
cp "$CONF_DIR"/*.conf "$WORK/plainconf/"
printf '\n# fetch benchmark: encryption left to the client, loopback only\nWireCrypt = Enabled\nRemoteBindAddress = 127.0.0.1\n' \
  >>"$WORK/plainconf/firebird.conf"
chmod -R a+rX "$WORK/plainconf"
start_server "$WORK/plainconf"
run_phase plain "WireCrypt=Disabled"
stop_pid "$SERVER_PID"; SERVER_PID=""

# 3. The embedded engine in the reading process, on a copy of its own: the ceiling.
run_phase embedded "Providers=Engine12" "$WORK/embedded/bench.fdb" SYSDBA

echo
echo "==== summary (load average: $(cut -d' ' -f1-3 /proc/loadavg)) ===="
grep -F '(target >=' "$WORK/results.txt" | sed 's/\x1b\[[0-9;]*m//g'
