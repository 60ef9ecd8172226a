#!/usr/bin/env bash
# A disposable Linux server for the SSH tests: Debian's own sshd, PAM, sudo and bash running in
# fresh network, mount and PID namespaces with a private copy of /etc. The host sees it over a
# veth pair; nothing outside the namespaces is changed, and everything goes away on exit.
#
# Usage (as root):  sshd-host.sh [--kbdint]
#   --kbdint   also offer keyboard-interactive login (Debian ships it switched off)
#
# On standard output it prints KEY=VALUE lines (address, port, accounts, host-key fingerprint)
# and then READY. It then reads commands from standard input, one per line, answering each with
# OK or ERR <text>:
#   rekey      give the server a new host key (as after a reinstall)
#   sshd-pids  list the PIDs (as the host sees them) of the per-connection sshd processes
#   exec CMD   run a shell command inside the server (as root), answer its output then OK
# End of input, SIGTERM or SIGINT tears everything down.
#
# Later stand-ins (expired accounts, systemctl/journalctl, firewall front ends) hook in through
# setup_accounts and setup_extras below.
set -euo pipefail

ROOT_PASSWORD='Root-Pass 1'
SUDO_NOPASS_USER=kadmin
SUDO_NOPASS_PASSWORD='Admin-Pass 2'
SUDO_PASS_USER=ksudo
SUDO_PASS_PASSWORD=$'Su do\'"pa$s `x` 3'
PLAIN_USER=kuser
PLAIN_PASSWORD='User-Pass 4'

# ---------------------------------------------------------------------------------------------
# Inside the namespaces (PID 1 of the new PID namespace).
inner() {
  local work=$1 kbdint=$2
  mount --make-rprivate /
  # Like many a VPS, the server's own name resolves nowhere: sudo then warns on every call.
  hostname kestrava-vps
  cp -a /etc "$work/etc"
  mount --bind "$work/etc" /etc
  local d
  for d in /run /home /root /opt /tmp /var/log /var/lib/sudo /var/mail /etc/systemd/system; do
    mkdir -p "$d"
    mount -t tmpfs -o mode=0755 tmpfs "$d"
  done
  chmod 0700 /root
  chmod 1777 /tmp
  mkdir -p /run/sshd /opt/kestrava
  chmod 0755 /run/sshd

  rm -f /etc/ssh/ssh_host_*
  ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/ssh_host_ed25519_key
  rm -f /etc/ssh/sshd_config.d/*
  {
    echo "PermitRootLogin yes"
    [ "$kbdint" = yes ] && echo "KbdInteractiveAuthentication yes"
    true
  } >/etc/ssh/sshd_config.d/10-kestrava-test.conf

  setup_accounts
  setup_extras

  /usr/sbin/sshd -E /var/log/sshd.log
  touch /run/kestrava-ready
  # PID 1 of the namespace: when it goes, the kernel ends every process inside.
  exec sleep infinity
}

setup_accounts() {
  rm -f /etc/sudoers.d/*
  useradd -m -s /bin/bash "$SUDO_NOPASS_USER"
  useradd -m -s /bin/bash "$SUDO_PASS_USER"
  useradd -m -s /bin/bash "$PLAIN_USER"
  printf '%s:%s\n' root "$ROOT_PASSWORD" "$SUDO_NOPASS_USER" "$SUDO_NOPASS_PASSWORD" \
    "$SUDO_PASS_USER" "$SUDO_PASS_PASSWORD" "$PLAIN_USER" "$PLAIN_PASSWORD" | chpasswd
  printf '%s ALL=(ALL:ALL) NOPASSWD:ALL\n%s ALL=(ALL:ALL) ALL\n' \
    "$SUDO_NOPASS_USER" "$SUDO_PASS_USER" >/etc/sudoers.d/kestrava-test
  chmod 0440 /etc/sudoers.d/kestrava-test
}

# Room for the stand-ins that later tests need inside the server.
setup_extras() { :; }

if [ "${1:-}" = __inner ]; then
  inner "$2" "$3"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# On the host.
[ "$(id -u)" -eq 0 ] || { echo "sshd-host.sh must run as root" >&2; exit 1; }
kbdint=no
[ "${1:-}" = --kbdint ] && kbdint=yes

tag=$$
work=$(mktemp -d /tmp/kestrava-sshd.XXXXXX)
hostif=ksh$tag
nsif=ksn$tag
a=$(((tag / 64) % 250 + 1))
b=$(((tag % 64) * 4))
host_ip=10.231.$a.$((b + 1))
ns_ip=10.231.$a.$((b + 2))
host_ip6=fd7a:231:$a:$b::1
ns_ip6=fd7a:231:$a:$b::2
upid=""
nspid=""

teardown() {
  trap - EXIT INT TERM
  # The namespace's PID 1 ignores polite signals and unshare blocks them: only KILL ends them.
  [ -n "$nspid" ] && kill -KILL "$nspid" 2>/dev/null
  if [ -n "$upid" ]; then
    kill -KILL "$upid" 2>/dev/null || true
    wait "$upid" 2>/dev/null || true
  fi
  ip link del "$hostif" 2>/dev/null || true
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 0' INT TERM

unshare --net --mount --uts --pid --fork --kill-child --mount-proc \
  bash "$0" __inner "$work" "$kbdint" </dev/null >"$work/inner.log" 2>&1 &
upid=$!

nspid=""
for _ in $(seq 1 200); do
  nspid=$(cat "/proc/$upid/task/$upid/children" 2>/dev/null | awk '{print $1}') || true
  [ -n "$nspid" ] && [ -e "/proc/$nspid/root/run/kestrava-ready" ] && break
  kill -0 "$upid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$nspid" ] || [ ! -e "/proc/$nspid/root/run/kestrava-ready" ]; then
  echo "the test server did not start:" >&2
  cat "$work/inner.log" >&2
  exit 1
fi

ip link add "$hostif" type veth peer name "$nsif" netns "/proc/$nspid/ns/net"
ip addr add "$host_ip/30" dev "$hostif"
ip -6 addr add "$host_ip6/64" dev "$hostif" nodad 2>/dev/null || true
ip link set "$hostif" up
nsenter -t "$nspid" -n sh -c "ip link set lo up && ip addr add $ns_ip/30 dev $nsif &&
  { ip -6 addr add $ns_ip6/64 dev $nsif nodad 2>/dev/null || true; } && ip link set $nsif up"

nsroot=/proc/$nspid/root
fingerprint() { ssh-keygen -lf "$nsroot/etc/ssh/ssh_host_ed25519_key.pub" | awk '{print $2}'; }

# sshd is listening once the port answers.
for _ in $(seq 1 100); do
  if timeout 1 bash -c "exec 3<>/dev/tcp/$ns_ip/22" 2>/dev/null; then break; fi
  sleep 0.05
done

cat <<EOF
SSHD_ADDR=$ns_ip
SSHD_ADDR6=$ns_ip6
SSHD_PORT=22
HOST_ADDR=$host_ip
NS_PID=$nspid
HOST_KEY_FINGERPRINT=$(fingerprint)
ROOT_PASSWORD=$ROOT_PASSWORD
SUDO_NOPASS_USER=$SUDO_NOPASS_USER
SUDO_NOPASS_PASSWORD=$SUDO_NOPASS_PASSWORD
SUDO_PASS_USER=$SUDO_PASS_USER
SUDO_PASS_PASSWORD=$SUDO_PASS_PASSWORD
PLAIN_USER=$PLAIN_USER
PLAIN_PASSWORD=$PLAIN_PASSWORD
READY
EOF

# -r/-w: entering a mount namespace resets the root to the namespace's, which is not the server's
# own root when this script itself runs in a chroot.
inside() { nsenter -t "$nspid" -n -m -p -r -w -- "$@"; }

# Waits (up to 20 s: sshd restarts slowly on a busy machine) until the server offers the key
# with the given fingerprint.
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

# The listening sshd is the child of the namespace's PID 1 that runs sshd.
listener_pid() {
  local p
  for p in $(children "$nspid"); do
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
      if inside sh -c 'rm -f /etc/ssh/ssh_host_ed25519_key* &&
          ssh-keygen -q -t ed25519 -N "" -f /etc/ssh/ssh_host_ed25519_key' >/dev/null 2>&1 &&
        kill -HUP "$(listener_pid)" && served_key_is "$(fingerprint)"; then
        echo "HOST_KEY_FINGERPRINT=$(fingerprint)"
        echo OK
      else
        echo "ERR rekey failed"
      fi
      ;;
    sshd-pids)
      echo "$(connection_pids | tr '\n' ' ')"
      echo OK
      ;;
    exec\ *)
      inside bash -c "${line#exec }" 2>&1 || true
      echo OK
      ;;
    "") ;;
    *) echo "ERR unknown command" ;;
  esac
done
