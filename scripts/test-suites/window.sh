#!/usr/bin/env bash
# The real desktop window under a virtual X display, driven through WebKitWebDriver.
# Usage: window.sh <build dir>; prints SUITE-PASS <n> / SUITE-FAIL <n>.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../node-env.sh"
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/../.."
for exe in kestrava-manager kestrava-bridge kestrava.exe mihomo.exe; do
  if [ ! -x "$build/bin/$exe" ]; then
    echo "$exe was not built in $build"
    echo "SUITE-PASS 0"
    echo "SUITE-FAIL 1"
    exit 1
  fi
done
# xvfb-run -a picks a free display and removes the server and its auth file afterwards.
timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node tests/window/window-test.mjs "$build"
