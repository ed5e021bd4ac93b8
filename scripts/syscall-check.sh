#!/usr/bin/env bash
# Runs a command under strace (following every process and thread it starts)
# and lists the system calls it made that the service unit's filter
# (SystemCallFilter=@system-service) does not allow. Exit status 0 when there
# are none, 1 when there are (each named, with its count), 2 on a usage or
# tool error. The command's own exit status is reported, not taken.
#
#   scripts/syscall-check.sh build/bin/test_appserver --gtest_filter='AppServerHostTest.*'
#
# Run it on tests that start sockhost or socketserver and make calls: the
# test program's own calls are counted too, so what it lists is a superset
# to look through, never less than what the server needs.
set -uo pipefail

FILTER="${SYSCALL_FILTER:-@system-service}"

if (($# == 0)); then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
for tool in strace systemd-analyze; do
  if ! command -v "$tool" >/dev/null; then
    echo "syscall-check: $tool is not installed (scripts/setup.sh installs it)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The filter's calls, its groups expanded.
expand() {
  local name
  while read -r name; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    if [[ "$name" == @* ]]; then
      expand_group "$name"
    else
      echo "$name"
    fi
  done
}
expand_group() { systemd-analyze syscall-filter "$1" | tail -n +2 | expand; }
expand_group "$FILTER" | sort -u > "$work/allowed"
[[ -s "$work/allowed" ]] || { echo "syscall-check: systemd-analyze lists no calls for $FILTER" >&2; exit 2; }

strace -f -qq -c -U name,calls -o "$work/summary" "$@" > "$work/output" 2>&1
status=$?
echo "syscall-check: the command ended with status $status"

# Rows of the summary: "name calls", without the header, rules and total.
awk 'NR > 2 && $1 !~ /^-/ && $1 != "total" && NF >= 2 { print $1, $2 }' "$work/summary" | sort > "$work/used"
echo "syscall-check: $(wc -l < "$work/used") different system calls made"

outside=0
while read -r name calls; do
  if ! grep -qx "$name" "$work/allowed"; then
    echo "  outside $FILTER: $name ($calls calls)"
    outside=1
  fi
done < "$work/used"
((outside)) || echo "syscall-check: every call is inside $FILTER"
exit $outside
