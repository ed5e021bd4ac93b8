#!/usr/bin/env bash
# Sets up, builds and starts the server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [[ -x build/bin/socketserver ]]; then
  exec build/bin/socketserver "$@"
elif [[ -x build/bin/sockhost ]]; then
  exec build/bin/sockhost "$@"
else
  echo "run: the libraries are built; the server program itself is not part of the build yet," >&2
  echo "run: so there is nothing to start. Run scripts/test.sh to exercise what exists." >&2
fi
