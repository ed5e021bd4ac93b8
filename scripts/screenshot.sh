#!/usr/bin/env bash
# Draws the console window on a virtual display (Xvfb) with two ports and
# three connected clients and saves the pictures of its two pages as
# docs/images/console-connections.png (with the tray menu) and
# docs/images/console-properties.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target console_screenshot
xvfb-run -a -s "-screen 0 1024x640x24" env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  build/bin/console_screenshot docs/images/console-connections.png docs/images/console-properties.png
echo "screenshots: docs/images/console-connections.png docs/images/console-properties.png"
