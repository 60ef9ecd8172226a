#!/usr/bin/env bash
# The quick loop: builds and runs the fast suites only (the C++ unit tests, the locking rules
# checked by clang's thread-safety analysis, the page's unit tests and the generated-files check,
# clang-tidy on the C++ files changed since CHECK_BASE, default HEAD, and new ones). `make test`
# stays the whole. Usage: check.sh <build dir>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cd "$root"
source scripts/node-env.sh

step() { printf '== %s\n' "$*"; }

step page build
bash scripts/build-frontend.sh
step C++ build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The engine stand-ins are what the stand-in's own unit test runs.
cmake --build "$build" -j "$(nproc)" --target kestrava-bridge kestrava_unit_tests \
  kestrava_engine_standin kestrava_mihomo_standin

step C++ unit tests
# The summary line and, when something failed, what failed.
ctest --test-dir "$build" -L unit -j "$(nproc)" --output-on-failure --timeout 120 |
  grep -E 'tests passed|\*\*\*Failed|: Failure|Expected|Which is'

step locking rules
node scripts/thread-safety.mjs "$build"

step page unit tests
(cd frontend && KESTRAVA_BRIDGE="$build/bin/kestrava-bridge" npx vitest run --reporter=dot)

step clang-tidy on changed files
mapfile -t changed < <({
  git diff --name-only --diff-filter=d "${CHECK_BASE:-HEAD}"
  git ls-files --others --exclude-standard
} | grep -E '^(app|local|resources|ssh|remote|platform|shell)/.*\.cpp$' | grep -vE '/(windows|webview2)/' | sort -u)
if [ "${#changed[@]}" -eq 0 ]; then
  echo "no changed C++ files"
else
  clang-tidy -p "$build" --quiet --warnings-as-errors='*' "${changed[@]}"
fi
step all fast checks passed
