#!/usr/bin/env bash
# Installs every Debian package that building, running and testing socketserver
# needs. Safe to run again: packages already present are left alone, and the
# package lists are refreshed only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  nlohmann-json3-dev                           # socketclient's JSON output
  clang libclang-rt-14-dev                     # libFuzzer targets
  firebird-dev libfbclient2 firebird3.0-server-core   # site database: client library, embedded engine
  qt6-base-dev fonts-noto-cjk                  # the console (Qt 6 Widgets) and its Chinese texts
  xvfb xauth                                   # screenshots of the console on a virtual display
  libsystemd-dev                               # service mode: sd_notify
  systemd strace                               # the written unit checked by systemd-analyze; its system calls
  libzstd-dev libsodium-dev                    # interceptor plugins: compression, encryption
  firebird3.0-server haproxy                   # the scale-out test: a database server, a balancer
                                               # (started by the test alone; without an init system
                                               # installing them starts nothing)
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
