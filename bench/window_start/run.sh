#!/usr/bin/env bash
# Builds what the window start-up benchmark needs and runs it under a virtual display.
# Usage: bench/window_start/run.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/node-env.sh
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrava-manager bare-webkit-window
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node bench/window_start/bench.mjs "$build" "${2:-15}"
