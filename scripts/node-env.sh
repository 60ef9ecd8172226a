# Sourced by every script that runs node, npm or npx: puts the Node.js and npm that
# ensure-node.sh brought from the npm registry (only where the system's are too old) first on PATH.
_kestrava_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/.bin"
if [ -x "$_kestrava_node/node" ]; then
  case ":$PATH:" in *":$_kestrava_node:"*) ;; *) export PATH="$_kestrava_node:$PATH" ;; esac
fi
unset _kestrava_node
