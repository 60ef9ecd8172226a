#!/usr/bin/env bash
# A disposable Linux server for the remote tests: a real Debian 12 (built once by build-tree.sh)
# booted with systemd as PID 1 in systemd-nspawn, so that sshd, PAM, sudo, systemctl, journalctl,
# ufw and iptables are the real ones. Every boot starts from the cached tree afresh
# (--volatile=overlay keeps the tree read-only); everything goes away on exit.
#
# Usage (as root):  server-host.sh [--kbdint] [--expired] [--bin DIR] [--distribution]
#                                  [--init=systemd|plain]
# The options, the KEY=VALUE lines it prints and the commands it reads on standard input are
# those of testenv/sshd/sshd-host.sh, so a test can use either:
#   --kbdint        also offer keyboard-interactive login (Debian ships it switched off)
#   --expired       add accounts whose password must be changed at the next login, and a
#                   password-quality rule (pam_pwquality with cracklib's dictionary)
#   --bin DIR       the built programs (default: build/bin of this checkout)
#   --distribution  also run the distribution stand-in on this side of the veth pair, with a fresh
#                   test CA that the server's trust store holds
#   --init=plain    boot without systemd: nspawn's small init runs plain-init.sh (the set-up,
#                   then sshd in the foreground); systemctl, journalctl and firewalld do not work
#                   there, and the manager's preflight must say that systemd is missing
# Commands: rekey, reset-expired, sshd-pids, exec CMD (a root shell command inside the server;
# its output, then OK), link down|up (cut the veth pair at the server's end, so that packets
# vanish as on a dead route, and restore it). End of input, SIGTERM or SIGINT shuts the server down in order.
#
# The server's own variants are switched from inside it, through exec (both switches are
# installed by setup.sh; "reset" of each gives the stock server back):
#   /etc/kestrava-firewall/firewall-switch MODE...  the firewall front ends (see that script)
#   /etc/kestrava-server/server-switch MODE ARGS    banner on|off, chatty on|off,
#       shell USER dash|bash|zsh|fish, locale LOCALE|stock, sudo off|on,
#       dpkg-lock hold [SECONDS]|release, reset (see that script)
#
# The veth pair's outer end lands in the network namespace this script runs in: tests run it in
# a namespace of their own. nspawn runs without the host's systemd (--keep-unit --register=no),
# in a mount namespace of its own where /run/systemd/nspawn is a tmpfs when /run is not one.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=accounts.sh
. "$here/accounts.sh"

# The cgroup folders (one per hierarchy that systemd uses) of this process, each as a path
# under /sys/fs/cgroup.
cgroup_dirs() {
  local line path
  while IFS= read -r line; do
    path=${line#*:*:}
    case "$line" in
      *:name=systemd:*) echo "/sys/fs/cgroup/systemd$path" ;;
      0::*)
        if [ -d /sys/fs/cgroup/unified ]; then
          echo "/sys/fs/cgroup/unified$path"
        else
          echo "/sys/fs/cgroup$path"
        fi
        ;;
    esac
  done </proc/self/cgroup
}

# Moves this process into cgroups of its own, NAME beside where it was: nspawn --keep-unit puts
# the container's "payload" and "supervisor" cgroups under its own, and two servers sharing them
# would see (and stop) each other's services.
own_cgroups() {
  local d
  for d in $(cgroup_dirs); do
    [ -w "$d/cgroup.procs" ] || continue
    mkdir -p "$d/$1" && echo $$ >"$d/$1/cgroup.procs"
  done
}

# Removes what nspawn left of the cgroups of own_cgroups NAME (empty folders, deepest first).
remove_cgroups() {
  local d
  for d in $(cgroup_dirs); do
    [ -d "$d/$1" ] && find "$d/$1" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  return 0
}

if [ "${1:-}" = __nspawn ]; then
  # Inside a private mount namespace: nspawn keeps its lock and state files here and refuses a
  # folder on disk that it cannot clean.
  shift
  own_cgroups "kestrava-server-$$"
  mkdir -p /run/systemd/nspawn
  if [ "$(stat -fc %T /run)" != tmpfs ]; then
    mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
  fi
  exec systemd-nspawn "$@"
fi

[ "$(id -u)" -eq 0 ] || { echo "server-host.sh must run as root" >&2; exit 1; }
kbdint=no
bin=$here/../../build/bin
distribution=no
expired=no
init=systemd
while [ $# -gt 0 ]; do
  case "$1" in
    --init=systemd | --init=plain) init=${1#--init=} ;;
    --kbdint) kbdint=yes ;;
    --bin) bin=$2; shift ;;
    --distribution) distribution=yes ;;
    --expired) expired=yes ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

tree=$(bash "$here/build-tree.sh")
tag=$$
work=$(mktemp -d /tmp/kestrava-server.XXXXXX)
machine=kvps$tag
hostif=ve-$machine
hostif=${hostif:0:15}
a=$(((tag / 64) % 250 + 1))
b=$(((tag % 64) * 4))
host_ip=10.232.$a.$((b + 1))
ns_ip=10.232.$a.$((b + 2))
host_ip6=fd7a:232:$a:$b::1
ns_ip6=fd7a:232:$a:$b::2
npid=""
leader=""
dist_pid=""

teardown() {
  trap - EXIT INT TERM
  [ -n "$dist_pid" ] && kill "$dist_pid" 2>/dev/null
  if [ -n "$npid" ] && kill -0 "$npid" 2>/dev/null; then
    # nspawn passes SIGTERM on as systemd's orderly shutdown; after 20 s it is killed.
    kill -TERM "$npid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      kill -0 "$npid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$npid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  [ -n "$npid" ] && remove_cgroups "kestrava-server-$npid"
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 0' INT TERM

# This boot's set-up folder (see setup.sh), bound in read-only.
setup=$work/setup
mkdir -p "$setup"
cp "$here/setup.sh" "$here/accounts.sh" "$here/firewall-switch" "$here/server-switch" \
  "$here/plain-init.sh" "$setup/"
printf 'KBDINT=%s\nEXPIRED=%s\n' "$kbdint" "$expired" >"$setup/options"
if [ "$distribution" = yes ]; then
  mkdir -p "$work/dist"
  bash "$here/../distribution/make-test-ca.sh" "$work/dist/ca" "$host_ip" "$host_ip6"
  cp "$work/dist/ca/ca.pem" "$setup/ca.pem"
fi

if [ "$init" = plain ]; then
  payload=(--as-pid2 /bin/bash /kestrava-setup/plain-init.sh)
else
  payload=(--boot)
fi
unshare --mount --propagation private bash "$0" __nspawn --quiet \
  --directory="$tree" --volatile=overlay --keep-unit --register=no \
  --machine="$machine" --hostname=kestrava-vps --network-veth \
  --link-journal=no --console=passive --timezone=off --resolv-conf=off \
  --bind-ro="$setup:/kestrava-setup" "${payload[@]}" </dev/null >"$work/nspawn.log" 2>&1 &
npid=$!

fail() {
  echo "the test server did not start: $1" >&2
  cat "$work/nspawn.log" >&2
  exit 1
}

# The container's PID 1 (as this side sees it) is nspawn's child in a PID namespace of its own:
# systemd, or with --init=plain nspawn's small init.
own_pidns=$(readlink /proc/self/ns/pid)
for _ in $(seq 1 300); do
  for p in $(cat "/proc/$npid/task/$npid/children" 2>/dev/null); do
    if [ "$init" = systemd ]; then
      [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ] && leader=$p
    else
      ns=$(readlink "/proc/$p/ns/pid" 2>/dev/null) || continue
      [ "$ns" != "$own_pidns" ] && leader=$p
    fi
  done
  [ -n "$leader" ] && ip link show "$hostif" >/dev/null 2>&1 && break
  kill -0 "$npid" 2>/dev/null || fail "nspawn ended"
  sleep 0.05
done
[ -n "$leader" ] || fail "no init in the container"

inside() { nsenter -t "$leader" -a -r -w -- "$@"; }
# A root shell inside the server with the environment a root login has, not this script's.
inside_sh() {
  inside env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 bash -c "$1"
}

ip addr add "$host_ip/30" dev "$hostif"
ip -6 addr add "$host_ip6/64" dev "$hostif" nodad 2>/dev/null || true
ip link set "$hostif" up
inside ip link set lo up
inside ip addr add "$ns_ip/30" dev host0
inside ip -6 addr add "$ns_ip6/64" dev host0 nodad 2>/dev/null || true
inside ip link set host0 up

# The distribution stand-in on this side of the veth pair (the server's CA bundle trusts it).
start_distribution() {
  "$bin/kestrava-distribution" --dir "$work/dist" --cert "$work/dist/ca/server.pem" \
    --key "$work/dist/ca/server.key" --host "$host_ip" >"$work/dist.out" 2>"$work/dist.err" &
  dist_pid=$!
  local words=""
  for _ in $(seq 1 200); do
    words=$(head -n1 "$work/dist.out" 2>/dev/null || true)
    [ -n "$words" ] && break
    kill -0 "$dist_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$words" ]; then
    echo "the distribution stand-in did not start:" >&2
    cat "$work/dist.err" >&2
    exit 1
  fi
  read -r _ dist_https _ dist_http <<<"$words"
}
[ "$distribution" = yes ] && start_distribution

nsroot=/proc/$leader/root
fingerprint() { ssh-keygen -lf "$nsroot/etc/ssh/ssh_host_ed25519_key.pub" | awk '{print $2}'; }

# Ready once the set-up ran and sshd answers (a boot takes a few seconds on a busy machine).
ready=no
for _ in $(seq 1 1200); do
  if [ -e "$nsroot/run/kestrava-setup-done" ] &&
    timeout 1 bash -c "exec 3<>/dev/tcp/$ns_ip/22" 2>/dev/null; then
    ready=yes
    break
  fi
  kill -0 "$npid" 2>/dev/null || fail "nspawn ended"
  sleep 0.05
done
if [ "$ready" != yes ]; then
  [ "$init" = systemd ] &&
    inside_sh 'systemctl --no-pager --failed; journalctl -b --no-pager | tail -n 40' >&2
  fail "sshd did not answer"
fi

cat <<EOF
SSHD_ADDR=$ns_ip
SSHD_ADDR6=$ns_ip6
SSHD_PORT=22
HOST_ADDR=$host_ip
NS_PID=$leader
SERVER_KIND=booted
HOST_KEY_FINGERPRINT=$(fingerprint)
ROOT_PASSWORD=$ROOT_PASSWORD
SUDO_NOPASS_USER=$SUDO_NOPASS_USER
SUDO_NOPASS_PASSWORD=$SUDO_NOPASS_PASSWORD
SUDO_PASS_USER=$SUDO_PASS_USER
SUDO_PASS_PASSWORD=$SUDO_PASS_PASSWORD
PLAIN_USER=$PLAIN_USER
PLAIN_PASSWORD=$PLAIN_PASSWORD
EXPIRED_KBDINT_USER=$EXPIRED_KBDINT_USER
EXPIRED_KBDINT_PASSWORD=$EXPIRED_KBDINT_PASSWORD
EXPIRED_PTY_USER=$EXPIRED_PTY_USER
EXPIRED_PTY_PASSWORD=$EXPIRED_PTY_PASSWORD
EOF
if [ "$distribution" = yes ]; then
  printf 'DIST_HOST=%s\nDIST_HTTP_PORT=%s\nDIST_DIR=%s\nDIST_CA=%s\n' \
    "$host_ip:$dist_https" "$dist_http" "$work/dist" "$work/dist/ca/ca.pem"
fi
echo READY

# Waits (up to 20 s) until the server offers the key with the given fingerprint.
served_key_is() {
  local want=$1 got
  for _ in $(seq 1 100); do
    got=$(ssh-keyscan -t ed25519 -T 2 "$ns_ip" 2>/dev/null | ssh-keygen -lf - 2>/dev/null |
      awk '{print $2}') || true
    [ "$got" = "$want" ] && return 0
    sleep 0.2
  done
  return 1
}

children() { cat "/proc/$1/task/$1/children" 2>/dev/null || true; }

# The listening sshd is the child of the server's init that runs sshd.
listener_pid() {
  local p
  for p in $(children "$leader"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = sshd ] && echo "$p" && return
  done
}

# Every process that serves a connection: the listener's children and their children.
connection_pids() {
  local p
  for p in $(children "$(listener_pid)"); do
    echo "$p"
    children "$p"
  done
}

while IFS= read -r line; do
  case "$line" in
    rekey)
      if inside_sh 'rm -f /etc/ssh/ssh_host_ed25519_key* &&
          ssh-keygen -q -t ed25519 -N "" -f /etc/ssh/ssh_host_ed25519_key &&
          { systemctl reload ssh 2>/dev/null || pkill -HUP -xo sshd; }' >/dev/null 2>&1 && served_key_is "$(fingerprint)"; then
        echo "HOST_KEY_FINGERPRINT=$(fingerprint)"
        echo OK
      else
        echo "ERR rekey failed"
      fi
      ;;
    reset-expired)
      if expire_passwords inside >/dev/null 2>&1; then echo OK; else echo "ERR reset failed"; fi
      ;;
    sshd-pids)
      connection_pids | tr '\n' ' '
      echo
      echo OK
      ;;
    exec\ *)
      # The answer is read line by line: output without a final newline would swallow the OK.
      inside_sh "${line#exec }" >"$work/exec.out" 2>&1 || true
      cat "$work/exec.out"
      if [ -n "$(tail -c1 "$work/exec.out")" ]; then echo; fi
      echo OK
      ;;
    "link down")
      # The server's end: this side's route stays, so packets vanish as on a dead route instead
      # of failing at once.
      if inside ip link set host0 down; then echo OK; else echo "ERR link down failed"; fi
      ;;
    "link up")
      # Taking the link down dropped the server's IPv6 address.
      if inside ip link set host0 up; then
        inside ip -6 addr add "$ns_ip6/64" dev host0 nodad 2>/dev/null || true
        echo OK
      else
        echo "ERR link up failed"
      fi
      ;;
    "") ;;
    *) echo "ERR unknown command" ;;
  esac
done
