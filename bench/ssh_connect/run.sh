#!/usr/bin/env bash
# Builds and runs the connect benchmark (as root: it boots the test server).
# Usage: bench/ssh_connect/run.sh [build dir, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_ssh_connect kestrava-bridge
exec "$build/bin/bench_ssh_connect"
