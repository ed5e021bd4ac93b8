#!/usr/bin/env bash
# The package's test, run by CI after the gcc suite (as root, on a machine
# where the package is not installed):
#   1. scripts/package.sh builds the package from the build tree and checks
#      it with lintian;
#   2. apt-get install ./socketserver_…deb: the account, the state folder,
#      the empty site database, database.conf the account's alone, the unit
#      enabled, nothing started where systemd does not run;
#   3. the server started as the packaged unit starts it: its account, its
#      capability to listen below port 1024 and nothing more, no new
#      privileges, its umask, NOTIFY_SOCKET naming a socket this script
#      reads (READY=1 must come);
#   4. socketclient creates a table, inserts and queries through it;
#   5. socketserver ctl: status and health answer, and a backup made by
#      the running server (ctl backup) is restored with gbak and opened by
#      the packaged sockhost under a scratch machine root;
#   6. the kit: the counter sample built against /usr with find_package;
#   7. SIGTERM: STOPPING=1, exit code 0;
#   8. apt-get remove: programs gone, settings and database kept;
#      apt-get purge: settings gone, the database folder kept, and said so.
# Everything the test made is removed at the end (the database folder and
# the account too). The transcript goes to BUILD_DIR/package/package-test.log.
#
#   scripts/package-test.sh [BUILD_DIR]      (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
cd "$ROOT"
# It installs and removes a package and makes an account: root's work. An
# ordinary user with sudo (as scripts/setup.sh allows) runs it through sudo.
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "package-test: run me as root (or with sudo at hand)" >&2; exit 2; }
  exec sudo "$ROOT/scripts/package-test.sh" "$@"
fi
if dpkg-query -W -f='${Status}' socketserver 2>/dev/null | grep -q 'installed\|config-files'; then
  echo "package-test: the package socketserver is on this machine already; purge it first" >&2
  exit 2
fi
if getent passwd socketserver >/dev/null || [[ -e /var/lib/socketserver || -e /etc/socketserver ]]; then
  echo "package-test: the account socketserver or its folders exist already; this test needs a machine without them" >&2
  exit 2
fi

mkdir -p "$BUILD/package"
LOG=$(cd "$BUILD/package" && pwd)/package-test.log
exec > >(tee "$LOG") 2>&1

WORK=$(mktemp -d /tmp/ss-package-test.XXXXXX)
chmod 0755 "$WORK"
SERVER_PID=""
LISTENER_PID=""
SCRATCH_PID=""
STARTED=$(date +%s)

cleanup() {
  local pid
  for pid in "$SERVER_PID" "$SCRATCH_PID" "$LISTENER_PID"; do
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  done
  if dpkg-query -W -f='${Status}' socketserver 2>/dev/null | grep -q 'installed\|config-files'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q socketserver >/dev/null 2>&1 || true
  fi
  # Qt's runtime folder of the account (no XDG_RUNTIME_DIR outside a session).
  rm -rf /var/lib/socketserver /var/log/socketserver /run/socketserver /etc/socketserver "$WORK" \
    /tmp/runtime-socketserver
  if getent passwd socketserver >/dev/null; then deluser --quiet --system socketserver >/dev/null 2>&1 || true; fi
  if getent group socketserver >/dev/null; then delgroup --quiet --system socketserver >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "package-test: FAILED: $*"; exit 1; }
check() {  # check "what" command...
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else fail "$what"; fi
}

step "package"
bash scripts/package.sh "$BUILD" | tee "$WORK/package.out"
DEB=$(tail -n 1 "$WORK/package.out")
[[ -f $DEB ]] || fail "no package"

step "man socketserver"
MANWIDTH=80 man -l "$BUILD/package/man/man8/socketserver.8.gz" 2>/dev/null | col -b | sed -n '1,40p'

step "apt-get install $DEB"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$DEB"
check "the account socketserver exists" getent passwd socketserver
check "the site database was created, the account's" \
  test "$(stat -c %U "/var/lib/socketserver/data/rivoredaz.fdb")" = socketserver
check "database.conf is the account's alone" \
  test "$(stat -c '%U %a' /etc/socketserver/database.conf)" = "socketserver 600"
check "the unit is in /lib/systemd/system" test -f /lib/systemd/system/SocketServer.service
check "the unit is enabled" test -L /etc/systemd/system/multi-user.target.wants/SocketServer.service
if [[ ! -d /run/systemd/system ]]; then
  check "without systemd nothing was started" sh -c '! pgrep -x socketserver >/dev/null'
fi
echo "  the unit:"; sed 's/^/    /' /lib/systemd/system/SocketServer.service

step "start as the unit does"
unit_value() { sed -n "s/^$1=//p" /lib/systemd/system/SocketServer.service | tail -n 1; }
EXEC=$(unit_value ExecStart)
ACCOUNT=$(unit_value User)
echo "  ExecStart=$EXEC User=$ACCOUNT $(grep '^AmbientCapabilities=' /lib/systemd/system/SocketServer.service)"
# What systemd makes for the unit: its log and runtime folders.
install -d -o "$ACCOUNT" -g "$ACCOUNT" -m 0750 /var/log/socketserver /run/socketserver
PORT=211
if ss -ltnH "sport = :$PORT" | grep -q .; then
  for candidate in 611 711 811 911; do
    ss -ltnH "sport = :$candidate" | grep -q . || { PORT=$candidate; break; }
  done
  echo "  port 211 is taken here; the server gets port $PORT (also below 1024)"
  printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Socket Server\\Settings]\n"Port"="%s"\n' "$PORT" \
    >>/var/lib/socketserver/registry/HKEY_LOCAL_MACHINE.reg
fi
# The notify socket: every datagram the server sends, one per line.
perl -MIO::Socket::UNIX -e '
  my $s = IO::Socket::UNIX->new(Type => SOCK_DGRAM, Local => $ARGV[0]) or die "notify socket: $!";
  chmod 0666, $ARGV[0];
  $| = 1;
  while (defined $s->recv(my $m, 4096)) { $m =~ s/\n/ /g; print "$m\n"; }' "$WORK/notify" >"$WORK/notify.log" &
LISTENER_PID=$!
disown "$LISTENER_PID"
for _ in $(seq 50); do [[ -S $WORK/notify ]] && break; sleep 0.1; done
(
  cd /
  umask 0077
  exec setpriv --reuid="$ACCOUNT" --regid="$ACCOUNT" --init-groups --no-new-privs \
    --inh-caps=+net_bind_service --ambient-caps=+net_bind_service --bounding-set=-all,+net_bind_service \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 NOTIFY_SOCKET="$WORK/notify" \
    STATE_DIRECTORY=/var/lib/socketserver LOGS_DIRECTORY=/var/log/socketserver RUNTIME_DIRECTORY=/run/socketserver \
    "$EXEC"
) >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
ready=0
for _ in $(seq 300); do
  grep -q 'READY=1' "$WORK/notify.log" && { ready=1; break; }
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
echo "  notifications:"; sed 's/^/    /' "$WORK/notify.log"
((ready)) || { cat "$WORK/server.out"; fail "no READY=1 from the server"; }
check "the server runs as $ACCOUNT" test "$(ps -o user= -p "$SERVER_PID")" = "$ACCOUNT"
for _ in $(seq 100); do ss -ltnH "sport = :$PORT" | grep -q . && break; sleep 0.1; done
check "it listens on port $PORT" sh -c "ss -ltnH 'sport = :$PORT' | grep -q ."

step "socketclient"
client() { socketclient --host 127.0.0.1 --port "$PORT" --timeout 60 "$@"; }
client exec "CREATE TABLE PACKAGE_TEST (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))"
client exec "INSERT INTO PACKAGE_TEST VALUES (1, 'installed from the package')"
client exec "INSERT INTO PACKAGE_TEST VALUES (2, '软件包')"
client query "SELECT ID, NAME FROM PACKAGE_TEST ORDER BY ID" | tee "$WORK/query.out"
check "the rows come back" grep -q 'installed from the package' "$WORK/query.out"

step "socketserver ctl"
ctl() { socketserver ctl "$@"; }
ctl status | tee "$WORK/ctl-status.out"
check "ctl status shows port $PORT listening" grep -Eq "^ *$PORT +listening" "$WORK/ctl-status.out"
check "ctl health says healthy" ctl health
ctl backup | tee "$WORK/ctl-backup.out"
GBK=/var/lib/socketserver/backup/$(date +%y%m%d).gbk
check "ctl backup wrote today's $GBK" test -s "$GBK"
BACKUP=$WORK/backup
install -d -o "$ACCOUNT" -g "$ACCOUNT" -m 0700 "$BACKUP"
gbak -c "$GBK" "$BACKUP/rivoredaz.fdb" >"$WORK/gbak.out" 2>&1 || { cat "$WORK/gbak.out"; fail "gbak did not restore $GBK"; }
chown "$ACCOUNT:$ACCOUNT" "$BACKUP/rivoredaz.fdb"
ls -l "$GBK" "$BACKUP"
# The restored copy opened by the packaged sockhost under a scratch machine root.
SCRATCH=$WORK/scratch
install -d -o "$ACCOUNT" -g "$ACCOUNT" -m 0700 "$SCRATCH" "$SCRATCH/etc" "$SCRATCH/etc/socketserver" \
  "$SCRATCH/var" "$SCRATCH/var/lib" "$SCRATCH/var/lib/socketserver" "$SCRATCH/var/lib/socketserver/registry"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Socket Server\\Settings]\n"Port"="0"\n' \
  >"$SCRATCH/var/lib/socketserver/registry/HKEY_LOCAL_MACHINE.reg"
printf 'database=%s\n' "$BACKUP/rivoredaz.fdb" >"$SCRATCH/etc/socketserver/database.conf"
chown -R "$ACCOUNT:$ACCOUNT" "$SCRATCH"
chmod 0600 "$SCRATCH/etc/socketserver/database.conf"
(cd / && exec setpriv --reuid="$ACCOUNT" --regid="$ACCOUNT" --init-groups env -i PATH=/usr/bin:/bin \
  SOCKETSERVER_SYSROOT="$SCRATCH" /usr/lib/socketserver/sockhost) >"$WORK/scratch.out" 2>&1 &
SCRATCH_PID=$!
for _ in $(seq 100); do grep -q '^listening on' "$WORK/scratch.out" && break; sleep 0.1; done
SCRATCH_PORT=$(awk '/^listening on/ {print $3; exit}' "$WORK/scratch.out")
[[ -n $SCRATCH_PORT ]] || { cat "$WORK/scratch.out"; fail "sockhost did not serve the restored backup"; }
socketclient --host 127.0.0.1 --port "$SCRATCH_PORT" --timeout 60 query "SELECT COUNT(*) FROM PACKAGE_TEST" \
  | tee "$WORK/backup-query.out"
check "the restored backup holds both rows" grep -qw 2 "$WORK/backup-query.out"
kill -TERM "$SCRATCH_PID"; wait "$SCRATCH_PID" || true; SCRATCH_PID=""

step "the kit: a class library built against /usr"
cp -r samples/counter "$WORK/counter"
cmake -S "$WORK/counter" -B "$WORK/counter-build" >"$WORK/kit.out" 2>&1 \
  && cmake --build "$WORK/counter-build" >>"$WORK/kit.out" 2>&1 || { cat "$WORK/kit.out"; fail "the counter sample did not build against the installed kit"; }
check "it exports the four entry points only" \
  test "$(nm -D --defined-only "$WORK"/counter-build/lib*.so | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort | tr '\n' ' ')" \
  = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "

step "stop"
kill -TERM "$SERVER_PID"
code=0
wait "$SERVER_PID" || code=$?
SERVER_PID=""
sleep 0.2
echo "  notifications:"; sed 's/^/    /' "$WORK/notify.log"
check "the server ended with exit code 0" test "$code" -eq 0
check "it said STOPPING=1" grep -q 'STOPPING=1' "$WORK/notify.log"
echo "  the server's output:"; sed 's/^/    /' "$WORK/server.out"

step "apt-get remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q socketserver
check "the programs are gone" test ! -e /usr/lib/socketserver/socketserver -a ! -e /usr/bin/socketclient
check "the settings stay" test -f /etc/socketserver/database.conf -a -f /var/lib/socketserver/registry/HKEY_LOCAL_MACHINE.reg
check "the database stays" test -f /var/lib/socketserver/data/rivoredaz.fdb
echo "  dpkg: $(dpkg-query -W -f='${Status}' socketserver)"

step "apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q socketserver | tee "$WORK/purge.out"
check "the settings are gone" test ! -e /etc/socketserver -a ! -e /var/lib/socketserver/registry
check "the database folder stays" test -f /var/lib/socketserver/data/rivoredaz.fdb
check "purge said so" grep -q 'site database and its backups stay' "$WORK/purge.out"
echo "  what is left:"
find /var/lib/socketserver /etc/socketserver /var/log/socketserver /lib/systemd/system/SocketServer.service \
  /etc/systemd/system/multi-user.target.wants/SocketServer.service 2>/dev/null | sed 's/^/    /' || true

printf '\npackage-test: PASSED in %d s\n' $(($(date +%s) - STARTED))
