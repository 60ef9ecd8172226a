#!/usr/bin/env bash
# Builds what the package-install benchmark needs in its own build folder and runs it.
# Usage: bench/package_install/run.sh [build-dir]   (default: build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -DKESTRAVA_GTK_SHELL=OFF >/dev/null
cmake --build "$build" -j2 --target bench_package_install kestrava_distribution_standin
"$build/bin/bench_package_install"
