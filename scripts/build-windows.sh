#!/usr/bin/env bash
# Cross-builds the Windows programs into one build folder (default build-windows): the third-party
# libraries first (cached, see windows-deps.sh), then kestrava-bridge.exe, kestrava-manager.exe,
# the engine stand-ins and the platform tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
deps=$(bash scripts/windows-deps.sh | tail -n1)
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DKESTRAVA_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)"
