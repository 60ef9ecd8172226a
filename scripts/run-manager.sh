#!/usr/bin/env bash
# Starts the desktop window; it needs a display.
set -euo pipefail
build=${1:-build}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "kestrava-manager needs a graphical display (DISPLAY is not set); try: xvfb-run make run" >&2
  exit 1
fi
exec "$build/bin/kestrava-manager"
