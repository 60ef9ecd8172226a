#!/usr/bin/env bash
# The page's tools (vite 7, @playwright/test) need Node.js 20.19 or later; Debian 12 ships 18,
# and Debian's npm alone would bring some 380 packages for a one-time fetch. When the node on
# PATH is missing or older, the official Node.js binary and npm come straight from the npm
# registry as two tarballs of pinned versions, each checked against its pinned SHA-512 before
# anything in it runs, into .tools/node. scripts/node-env.sh puts that first on PATH for every
# script that runs node, npm or npx.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/node-env.sh"

NODE_VERSION=22.24.0
NPM_VERSION=10.9.11
NPM_SHA512=3da90f8750d59cdb9ac567a167d74341cbc1026a49abb9271e20d62864b14f9f15d757035426732e1d8dfa98cc51a4f668a6e3cdfa5b82d73c31731e80dec88c

new_enough() {
  node -e '
    const [a, b] = process.versions.node.split(".").map(Number);
    process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1);' 2>/dev/null
}
new_enough && command -v npm >/dev/null && exit 0

case "$(uname -m)" in
  x86_64)
    arch=x64
    node_sha512=bd960f941dc8bede095da8f8fc9c90cb714e80bf01ac4c04a0d3218c3039360cdf92eba862adda948e358ea7403233976d3a7551ce262ed914e1824579590a23
    ;;
  aarch64)
    arch=arm64
    node_sha512=f909eb171c3d051d7fb9c66a633d2f0e1813277b701ba342d30df3cce55175e26f486804d3db7e1564734f3d8844bd9e354918c76d96168036f032aa7bd98b1e
    ;;
  *) echo "no Node.js package for $(uname -m) on the npm registry" >&2; exit 1 ;;
esac

# The registry the machine's npm settings name (a mirror or proxy), else the public one.
registry() {
  local r=${npm_config_registry:-}
  if [ -z "$r" ]; then
    r=$(grep -hsE '^[[:space:]]*registry[[:space:]]*=' "$HOME/.npmrc" /etc/npmrc /usr/etc/npmrc |
      head -n1 | sed -E 's/^[^=]*=[[:space:]]*//; s/[[:space:]]*$//') || true
  fi
  printf '%s\n' "${r:-https://registry.npmjs.org/}" | sed 's#/*$#/#'
}

# fetch NAME VERSION SHA512 DEST: the package's tarball, unpacked into DEST once its digest matches.
fetch() {
  local name=$1 version=$2 sha=$3 dest=$4 tgz
  tgz=$(mktemp)
  curl -fsSL --retry 3 --connect-timeout 20 -o "$tgz" "$(registry)$name/-/$name-$version.tgz"
  if ! printf '%s  %s\n' "$sha" "$tgz" | sha512sum -c --quiet -; then
    rm -f "$tgz"
    echo "$name-$version.tgz from the registry does not match its pinned digest; not used" >&2
    exit 1
  fi
  mkdir -p "$dest"
  tar -xzf "$tgz" -C "$dest" --strip-components=1
  rm -f "$tgz"
}

echo "Node.js $(node --version 2>/dev/null || echo '(none)') is too old for the page's tools; bringing Node.js $NODE_VERSION and npm $NPM_VERSION from the npm registry"
tools=$root/.tools/node
rm -rf "$tools.new"
fetch "node-linux-$arch" "$NODE_VERSION" "$node_sha512" "$tools.new/node"
fetch npm "$NPM_VERSION" "$NPM_SHA512" "$tools.new/npm"
mkdir -p "$tools.new/bin"
ln -s ../node/bin/node "$tools.new/bin/node"
ln -s ../npm/bin/npm-cli.js "$tools.new/bin/npm"
ln -s ../npm/bin/npx-cli.js "$tools.new/bin/npx"
rm -rf "$tools"
mv "$tools.new" "$tools"
source "$root/scripts/node-env.sh"
new_enough || { echo "the Node.js from the npm registry does not run here" >&2; exit 1; }
