#!/usr/bin/env bash
# Page tests: the Vitest suite (components, and the operations table against the bridge's
# registry) and the Playwright suite (the built page in Debian's Chromium against a real
# kestrava-bridge). Usage: frontend.sh <build dir>. Prints SUITE-PASS n / SUITE-FAIL n.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../node-env.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bridge="$build/bin/kestrava-bridge"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

passed=0
failed=0
finish() {
  echo "SUITE-PASS $passed"
  echo "SUITE-FAIL $failed"
  [ "$failed" -eq 0 ]
  exit
}

if [ ! -x "$bridge" ]; then
  echo "kestrava-bridge not found at $bridge" >&2
  failed=1
  finish
fi
export KESTRAVA_BRIDGE="$bridge"

# Installs the modules when needed and builds dist/, which the browser tests serve.
if ! bash "$root/scripts/build-frontend.sh"; then
  echo "the page does not build" >&2
  failed=1
  finish
fi

cd "$root/frontend" || exit 1
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# Reads "<passed> <failed>" out of a JSON report; a missing report counts as one failure.
count() {
  node -e '
    const fs = require("fs");
    let r;
    try { r = JSON.parse(fs.readFileSync(process.argv[1], "utf8")); } catch { console.log("0 1"); process.exit(); }
    if (process.argv[2] === "vitest") console.log(r.numPassedTests, r.numFailedTests);
    else console.log(r.stats.expected + r.stats.flaky, r.stats.unexpected);
  ' "$1" "$2"
}

# Tests are type-checked too (the page build checks only the page's own code).
if ! npx tsc --noEmit -p .; then
  failed=$((failed + 1))
fi

npx vitest run --reporter=default --reporter=json --outputFile="$reports/vitest.json"
vrc=$?
read -r p f < <(count "$reports/vitest.json" vitest)
[ "$vrc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
passed=$((passed + p))
failed=$((failed + f))

PLAYWRIGHT_JSON_OUTPUT_NAME="$reports/playwright.json" npx playwright test --reporter=list,json
prc=$?
read -r p f < <(count "$reports/playwright.json" playwright)
[ "$prc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
passed=$((passed + p))
failed=$((failed + f))

finish
