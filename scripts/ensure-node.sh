#!/usr/bin/env bash
# The page's tools (vite 7, @playwright/test) need Node.js 20.19 or later; Debian 12 ships 18.
# When the node on PATH is older, bring Node.js 22 from the npm registry (the per-platform
# package that holds the official binary) into .tools/node, with an npm of its generation:
# Debian's npm 9 under a newer Node leaves packages half unpacked. scripts/node-env.sh puts both
# first on PATH for every script that runs node, npm or npx.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/node-env.sh"

new_enough() {
  node -e '
    const [a, b] = process.versions.node.split(".").map(Number);
    process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1);' 2>/dev/null
}
new_enough && exit 0

case "$(uname -m)" in
  x86_64) arch=x64 ;;
  aarch64) arch=arm64 ;;
  *) echo "no Node.js package for $(uname -m) on the npm registry" >&2; exit 1 ;;
esac
echo "Node.js $(node --version 2>/dev/null || echo '(none)') is too old for the page's tools; installing Node.js 22 from the npm registry"
mkdir -p "$root/.tools/node"
npm install --prefix "$root/.tools/node" --no-save --no-audit --no-fund --loglevel=error \
  "node-linux-$arch@22" "npm@10"
source "$root/scripts/node-env.sh"
new_enough || { echo "the Node.js from the npm registry does not run here" >&2; exit 1; }
