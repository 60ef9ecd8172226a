# Sourced by every script that runs node, npm or npx: puts the Node.js and npm that
# ensure-node.sh brought from the npm registry (only where the system's are too old) first on PATH.
_kestrava_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/bin"
if [ -x "$_kestrava_node/node" ]; then
  case ":$PATH:" in *":$_kestrava_node:"*) ;; *) export PATH="$_kestrava_node:$PATH" ;; esac
  # That npm looks for its global settings beside its own node, not in /etc/npmrc where a
  # system npm keeps them (the registry, the CA bundle of a proxy): without them it cannot reach
  # the registry the system's npm reaches.
  if [ -z "${npm_config_globalconfig:-}" ] && [ -f /etc/npmrc ]; then
    export npm_config_globalconfig=/etc/npmrc
  fi
fi
unset _kestrava_node
