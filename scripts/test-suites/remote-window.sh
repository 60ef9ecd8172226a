#!/usr/bin/env bash
# The "Linux (VPS)" tab in the real desktop window under a virtual X display, against the SSH
# test server, inside a network namespace of its own (the tunnel's 127.0.0.1:18443 is fixed).
# Usage: remote-window.sh <build dir>; prints SUITE-PASS <n> / SUITE-FAIL <n>.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/../.."
for exe in kestrava-manager kestrava-bridge kestrava.exe mihomo.exe kestrava-distribution; do
  if [ ! -x "$build/bin/$exe" ]; then
    echo "$exe was not built in $build"
    echo "SUITE-PASS 0"
    echo "SUITE-FAIL 1"
    exit 1
  fi
done
# xvfb-run -a picks a free display and removes the server and its auth file afterwards; the X
# connection goes through the socket file, which a network namespace does not hide.
timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  unshare -n sh -c 'ip link set lo up && exec node tests/window/remote-tab-window.mjs "$0"' "$build"
