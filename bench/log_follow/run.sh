#!/usr/bin/env bash
# OpenSSH: the same `journalctl -f` through `ssh`, following the same journal at the same time
# (line-to-event latency, and the bridge's memory while following 100 lines/s).
# Usage (as root: it boots the test server): bench/log_follow/run.sh [build dir]
# KESTRAVA_BENCH_FOLLOW_SECONDS sets how long the loaded part runs (default 600).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_log_follow kestrava-bridge
exec "$build/bin/bench_log_follow"
