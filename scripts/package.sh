#!/usr/bin/env bash
# Builds the Debian package socketserver_<version>-1_<arch>.deb with CPack
# from a build tree, and checks it with lintian.
#
#   scripts/package.sh [BUILD_DIR]      (default: build)
#
# A configured BUILD_DIR (the tree CI's gcc suite built) is reused: only the
# package's programs are built, which are there already, so the package costs
# no second build. A missing one is configured (RelWithDebInfo) and built. A
# sanitizer tree is refused: its programs are not for installing.
#
# Steps: the unit, as the install switch writes it (ss_unit_file); man pages
# socketserver(8) and socketclient(1) from --help (help2man) and regsvr(8);
# the Debian changelog; cpack -G DEB; the contents by folder; lintian, whose
# errors fail the script. Prints the package's path last.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
cd "$ROOT"

TOOLS=(help2man lintian dpkg-dev fakeroot)
missing=()
for p in "${TOOLS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  echo "package: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ -f $BUILD/CMakeCache.txt ]]; then
  if grep -Eq '^SANITIZE:STRING=.+' "$BUILD/CMakeCache.txt"; then
    echo "package: $BUILD is a sanitizer build; give a plain one" >&2
    exit 1
  fi
  cmake -S . -B "$BUILD" >/dev/null
else
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOCKETSERVER_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" -j2 --target socketserver socketclient sockhost regsvr ss_zstd_intercept ss_secure_intercept \
  ss_unit_file

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
PACKAGE_VERSION=$VERSION-1
# Dates in the man pages and the changelog are the last commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
OUT=$BUILD/package
rm -rf "$OUT/man" "$OUT/SocketServer.service" "$OUT/changelog.Debian.gz"
mkdir -p "$OUT/man/man1" "$OUT/man/man8"

env -u SOCKETSERVER_SYSROOT "$BUILD/bin/ss_unit_file" /usr/bin/socketserver >"$OUT/SocketServer.service"

help2man --no-info --section 8 --version-string "$VERSION" \
  --name "server for remote objects and SQL over plain TCP, with its console and service mode" \
  "$BUILD/bin/socketserver" | gzip -9n >"$OUT/man/man8/socketserver.8.gz"
help2man --no-info --section 1 --version-string "$VERSION" \
  --name "command-line client of socketserver" \
  "$BUILD/bin/socketclient" | gzip -9n >"$OUT/man/man1/socketclient.1.gz"
gzip -9n <packaging/debian/regsvr.8 >"$OUT/man/man8/regsvr.8.gz"

sed -e "s/@VERSION@/$PACKAGE_VERSION/" -e "s/@DATE@/$(date -R -u -d "@$SOURCE_DATE_EPOCH")/" \
  packaging/debian/changelog.in | gzip -9n >"$OUT/changelog.Debian.gz"

rm -f "$BUILD"/socketserver_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
DEB=$(ls "$BUILD"/socketserver_"$PACKAGE_VERSION"_*.deb)
DEB=$(cd "$(dirname "$DEB")" && pwd)/$(basename "$DEB")

echo "==== $DEB"
dpkg-deb --field "$DEB"
echo "==== contents by folder"
dpkg-deb --contents "$DEB" | awk '{
    path = $6; sub(/^\./, "", path); if (path == "/" || path ~ /\/$/) next
    folder = path; sub(/\/[^\/]*$/, "", folder)
    name = substr(path, length(folder) + 2); if ($7 == "->") name = name " -> " $8
    printf "%s\t%s  (%s %s)\n", folder, name, $1, $3
  }' | sort | awk -F '\t' '$1 != last { print $1 "/"; last = $1 } { print "    " $2 }'
echo "==== lintian"
# Errors fail the package; warnings and information are shown.
if ! lintian --display-info "$DEB"; then
  echo "package: lintian found errors in $DEB" >&2
  exit 1
fi
echo "lintian: no errors"
echo "$DEB"
