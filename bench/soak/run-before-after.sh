#!/usr/bin/env bash
# Runs the per-object figures and the soak against two sockhost programs, one
# after the other in one run, so that before and after meet the same machine:
#
#   bench/soak/run-before-after.sh BEFORE_SOCKHOST [AFTER_SOCKHOST] [--seconds S]
#
# AFTER_SOCKHOST defaults to build/bin/sockhost; ss_soak comes from build/bin.
# The machine's load is printed first: figures taken under load are worth less.
set -euo pipefail
cd "$(dirname "$0")/../.."
before="${1:?usage: run-before-after.sh BEFORE_SOCKHOST [AFTER_SOCKHOST] [--seconds S]}"
shift
after="build/bin/sockhost"
if [[ $# -gt 0 && $1 != --* ]]; then
  after="$1"
  shift
fi
seconds=40
if [[ $# -ge 2 && $1 == --seconds ]]; then seconds="$2"; fi
soak=build/bin/ss_soak

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for host in "$before" "$after"; do
  echo "== objects: $host"
  "$soak" objects --sockhost "$host" --objects 1000 --connections 5 || true
done
for host in "$before" "$after"; do
  echo "== creation flood: $host"
  "$soak" soak --sockhost "$host" --seconds 20 --good 2 --hostile 6 --kinds flood --settle 60 | sed -n '/^soak report/,$p' || true
done
for host in "$before" "$after"; do
  echo "== soak: $host"
  "$soak" soak --sockhost "$host" --seconds "$seconds" --good 12 --hostile 6 --settle 60 | sed -n '/^soak report/,$p' || true
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
