#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running Marloft: installs what is missing,
# builds, and starts the window. Without a display it starts the same service without a window
# and prints the address to open in a browser on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/marloft "$@"
fi
echo "No display found: starting the service without a window."
echo "Open the address printed below, key included, in a browser on this machine (or run under xvfb-run for the window)."
exec build/marloft-server "$@"
