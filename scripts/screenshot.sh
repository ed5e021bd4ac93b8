#!/usr/bin/env bash
# Draws the console window and its tray menu on a virtual display (Xvfb) and
# saves the picture as docs/console.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target console_screenshot
xvfb-run -a -s "-screen 0 1024x640x24" env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  build/bin/console_screenshot docs/console.png
echo "screenshot: docs/console.png"
