#!/usr/bin/env bash
# Builds what the benchmark needs into a build folder (default build/) and runs it once.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target bench_engine_status kestrava-bridge \
  kestrava_engine_standin kestrava_mihomo_standin >/dev/null
"$BUILD_DIR/bin/bench_engine_status" "${@:2}"
