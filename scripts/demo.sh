#!/usr/bin/env bash
# `make demo`: the whole product on one machine. Starts the test server (a throw-away Debian 12
# "VPS" booted with systemd in a container: testenv/server) and its distribution service
# stand-in, writes a demo per-user folder that points the manager at them, opens the window on
# it, and removes all of it when the window closes or on Ctrl-C.
# Usage: demo.sh [build dir]
# KESTRAVA_DEMO_SERVER: the server's traits to try, comma-separated server-switch modes (see
# testenv/server/server-switch), e.g. "banner on, chatty on, shell kadmin fish, locale vi_VN.UTF-8".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)

# The test server needs a container and veth pairs, so root; the window keeps the caller's display.
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,KESTRAVA_DEMO_SERVER \
    bash "$0" "$build"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "make demo opens a window and needs a graphical display (DISPLAY is not set)." >&2
  exit 1
fi
for exe in kestrava-manager kestrava-distribution kestrava.exe mihomo.exe; do
  [ -x "$build/bin/$exe" ] || { echo "$exe was not built in $build (run make build)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kestrava-demo.XXXXXX)
chmod 0755 "$work"
host_open=no

# Processes whose executable lies under the demo folder: the engines the "Windows" tab started.
demo_engines() {
  find /proc/[0-9]*/exe -maxdepth 0 -lname "$work/*" 2>/dev/null | cut -d/ -f3
}

cleanup() {
  trap - EXIT INT TERM HUP
  echo
  echo "Ending the demo…"
  local pid
  for pid in $(demo_engines); do kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$host_open" = yes ]; then
    # The end of its input tears the test server down (as a background job it ignores the
    # terminal's SIGINT); SIGTERM only if it does not go.
    eval "exec $host_in>&-" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$host_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  echo "Everything the demo made is gone."
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- the test server ------------------------------------------------------------------------
echo "Starting the test server (a throw-away VPS)…"
# A session of its own: Ctrl-C reaches the demo and the window, and the demo then ends the server
# in order.
coproc HOST {
  exec setsid bash "$root/testenv/server/server-host.sh" --kbdint --expired --bin "$build/bin" \
    --distribution 2>"$work/host.log"
}
host_pid=$HOST_PID
host_in=${HOST[1]}
host_open=yes
declare -A V=()
while :; do
  if ! IFS= read -r -u "${HOST[0]}" line; then
    echo "The test server did not start:" >&2
    cat "$work/host.log" >&2
    exit 1
  fi
  [ "$line" = READY ] && break
  case "$line" in *=*) V[${line%%=*}]=${line#*=} ;; esac
done

# Sends one control command to the test server and waits for its OK.
host_command() {
  printf '%s\n' "$1" >&"${HOST[1]}"
  local reply
  while IFS= read -r -u "${HOST[0]}" reply; do
    [ "$reply" = OK ] && return 0
    case "$reply" in ERR*) echo "test server: $reply" >&2; return 1 ;; esac
  done
  return 1
}

# --- the distribution stand-in runs beside the server; it also serves the "Windows" tab ------
dist_host=${V[DIST_HOST]}
(cd "$build/bin" && zip -q -j "${V[DIST_DIR]}/package.zip" kestrava.exe mihomo.exe)
# The most common front end on a fresh VPS: ufw, active, allowing SSH.
host_command "exec /etc/kestrava-firewall/firewall-switch ufw-active"
IFS=, read -r -a traits <<<"${KESTRAVA_DEMO_SERVER:-}"
for trait in "${traits[@]}"; do
  read -r -a words <<<"$trait"
  [ "${#words[@]}" -gt 0 ] || continue
  host_command "exec /etc/kestrava-server/server-switch $(printf '%q ' "${words[@]}")" ||
    exit 1
done

# --- the demo per-user folder ---------------------------------------------------------------
appdata=$work/appdata
mkdir -p "$appdata/Kestrava/manager"
printf '{\n  "binaryPath": "",\n  "distributionHost": "%s"\n}' "$dist_host" \
  >"$appdata/Kestrava/manager/manager-settings.json"
chmod 0600 "$appdata/Kestrava/manager/manager-settings.json"

# --- what to type in the window -------------------------------------------------------------
account() { printf '    %-10s %-20s %s\n' "$1" "$2" "$3"; }
cat <<EOF

Kestrava Manager demo
  Test VPS (tab "Linux (VPS)"): ${V[SSHD_ADDR]}, SSH port ${V[SSHD_PORT]}
  Its host key: ${V[HOST_KEY_FINGERPRINT]}
  Accounts:
EOF
account root "${V[ROOT_PASSWORD]}" "root"
account "${V[SUDO_NOPASS_USER]}" "${V[SUDO_NOPASS_PASSWORD]}" "sudo without a password"
account "${V[SUDO_PASS_USER]}" "${V[SUDO_PASS_PASSWORD]}" "sudo with its password"
account "${V[PLAIN_USER]}" "${V[PLAIN_PASSWORD]}" "no administrative rights"
account "${V[EXPIRED_KBDINT_USER]}" "${V[EXPIRED_KBDINT_PASSWORD]}" "expired: changed in the login dialog"
account "${V[EXPIRED_PTY_USER]}" "${V[EXPIRED_PTY_PASSWORD]}" "expired: changed in a terminal"
cat <<EOF
  Distribution service stand-in: https://$dist_host (the "Windows" tab downloads from it)
  Demo folder: $appdata
Close the window or press Ctrl-C here to end the demo; everything above is removed.

EOF

# --- the window -----------------------------------------------------------------------------
LOCALAPPDATA=$appdata SSL_CERT_FILE=${V[DIST_CA]} "$build/bin/kestrava-manager" || true
