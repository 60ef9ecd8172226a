#!/usr/bin/env bash
# Cross-builds the Windows programs into one build folder (default build-windows): the third-party
# libraries first (cached, see windows-deps.sh), then kestrava-bridge.exe, kestrava-manager.exe,
# the engine stand-ins and the platform tests. Further arguments name the targets to build (all by
# default).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
deps=$(bash scripts/windows-deps.sh | tail -n1)
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DKESTRAVA_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
