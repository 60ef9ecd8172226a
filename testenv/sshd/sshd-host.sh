#!/usr/bin/env bash
# A disposable Linux server for the SSH tests: Debian's own sshd, PAM, sudo and bash running in
# fresh network, mount and PID namespaces with a private copy of /etc. The host sees it over a
# veth pair; nothing outside the namespaces is changed, and everything goes away on exit.
# It has no service manager and no firewall: what needs them runs on the booted server
# (testenv/server/server-host.sh, same options, lines and commands); this one starts faster and
# serves the suites that need SSH alone.
#
# Usage (as root):  sshd-host.sh [--kbdint] [--expired] [--keys] [--bin DIR] [--distribution]
#   --kbdint        also offer keyboard-interactive login (Debian ships it switched off)
#   --keys          add an account that may log in only with a key (KEY_USER; tests put their
#                   public keys into its authorized_keys) and a second listener on
#                   ROOT_KEY_PORT where root may log in with a key only (prohibit-password);
#                   port 22 keeps root's password login for the other tests
#   --expired       add accounts whose password must be changed at the next login, and a
#                   password-quality rule strict enough to refuse weak new passwords
#   --bin DIR       the built programs (default: build/bin of this checkout)
#   --distribution  also run the distribution stand-in (DIR/kestrava-distribution) on the
#                   host's end of the veth pair, with a fresh test CA that the server's CA
#                   bundle trusts: the server and the host reach it at the same address, so
#                   https://DIST_HOST/install.sh works from both. Its switches go into
#                   DIST_DIR/control.json (see testenv/distribution/distribution.cpp).
#
# On standard output it prints KEY=VALUE lines (address, port, accounts, host-key fingerprint;
# with --distribution also DIST_HOST=ADDR:PORT, DIST_HTTP_PORT, DIST_DIR and DIST_CA, the CA
# file for the host side's SSL_CERT_FILE) and then READY. It then reads commands from standard
# input, one per line, answering each with OK or ERR <text>:
#   rekey      give the server a new host key (as after a reinstall)
#   sshd-pids  list the PIDs (as the host sees them) of the per-connection sshd processes
#   exec CMD   run a shell command inside the server (as root), answer its output then OK
#   link down|up  cut the veth pair at the server's end (packets vanish, as on a dead route)
#              and restore it
# End of input, SIGTERM or SIGINT tears everything down.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

ROOT_PASSWORD='Root-Pass 1'
SUDO_NOPASS_USER=kadmin
SUDO_NOPASS_PASSWORD='Admin-Pass 2'
SUDO_PASS_USER=ksudo
SUDO_PASS_PASSWORD=$'Su do\'"pa$s `x` 3'
PLAIN_USER=kuser
PLAIN_PASSWORD='User-Pass 4'
# Expired accounts (--expired): one changes its password inside the SSH login
# (keyboard-interactive), the other may only log in by password and is then made to change it in
# its terminal session.
EXPIRED_KBDINT_USER=kfirst
EXPIRED_KBDINT_PASSWORD='First-Pass 5'
EXPIRED_PTY_USER=kfirstpty
EXPIRED_PTY_PASSWORD='Pty-Pass 6'
# Key login (--keys).
KEY_USER=kkey
ROOT_KEY_PORT=2222

# ---------------------------------------------------------------------------------------------
# Inside the namespaces (PID 1 of the new PID namespace).
inner() {
  local work=$1 kbdint=$2 expired=${3:-no} keys=${4:-no}
  mount --make-rprivate /
  # Like many a VPS, the server's own name resolves nowhere: sudo then warns on every call.
  hostname kestrava-vps
  cp -a /etc "$work/etc"
  mount --bind "$work/etc" /etc
  # /var/lib as this machine has it, with what the server writes there (the manager's own folder
  # among it) kept in memory.
  mkdir -p "$work/varlib"
  mount -t tmpfs -o mode=0755 tmpfs "$work/varlib"
  mkdir "$work/varlib/upper" "$work/varlib/work"
  mount -t overlay overlay \
    -o "lowerdir=/var/lib,upperdir=$work/varlib/upper,workdir=$work/varlib/work" /var/lib
  local d
  for d in /run /home /root /opt /tmp /var/log /var/lib/sudo /var/mail; do
    mkdir -p "$d"
    mount -t tmpfs -o mode=0755 tmpfs "$d"
  done
  chmod 0700 /root
  chmod 1777 /tmp
  mkdir -p /run/sshd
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
  plain_password_rules
  [ "$expired" = yes ] && setup_expired_accounts
  [ "$keys" = yes ] && setup_key_login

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

# A stock server's password rules (pam_unix alone), whatever this machine's own PAM holds: the
# private /etc is a copy of this machine's, where a password-quality module may be enabled.
plain_password_rules() {
  cat >/etc/pam.d/common-password <<EOF
password [success=1 default=ignore] pam_unix.so obscure yescrypt
password requisite pam_deny.so
password required pam_permit.so
EOF
}

# The expired accounts' first passwords, again due for a change. The passwords travel through
# a pipe (printf is a builtin), never on a command line: tests watch every process's arguments
# for them while the manager changes them.
expire_passwords() {
  printf '%s:%s\n' "$EXPIRED_KBDINT_USER" "$EXPIRED_KBDINT_PASSWORD" \
    "$EXPIRED_PTY_USER" "$EXPIRED_PTY_PASSWORD" | "$@" chpasswd &&
    "$@" chage -d 0 "$EXPIRED_KBDINT_USER" && "$@" chage -d 0 "$EXPIRED_PTY_USER"
}

setup_expired_accounts() {
  local u
  for u in "$EXPIRED_KBDINT_USER" "$EXPIRED_PTY_USER"; do useradd -m -s /bin/bash "$u"; done
  expire_passwords
  # In a file of their own: a Match block runs to the end of the file it stands in.
  cat >/etc/ssh/sshd_config.d/90-kestrava-expired.conf <<EOF
Match User $EXPIRED_KBDINT_USER
  KbdInteractiveAuthentication yes
Match User $EXPIRED_PTY_USER
  KbdInteractiveAuthentication no
EOF
  # What many providers ship: new passwords of at least 12 characters from 3 character classes.
  # No dictionary check: its word list is not installed.
  cat >/etc/pam.d/common-password <<EOF
password requisite pam_pwquality.so retry=3 minlen=12 minclass=3 dictcheck=0
password [success=1 default=ignore] pam_unix.so obscure use_authtok try_first_pass yescrypt
password requisite pam_deny.so
password required pam_permit.so
EOF
}

# An account without a password that only keys let in, and root limited to keys on a listener
# of its own. Match blocks stand in a file of their own (they run to the end of their file).
setup_key_login() {
  useradd -m -s /bin/bash "$KEY_USER"
  passwd -l "$KEY_USER" >/dev/null
  install -d -m 0700 -o "$KEY_USER" -g "$KEY_USER" "/home/$KEY_USER/.ssh"
  printf 'Port 22\nPort %s\n' "$ROOT_KEY_PORT" >/etc/ssh/sshd_config.d/05-kestrava-ports.conf
  cat >/etc/ssh/sshd_config.d/80-kestrava-keys.conf <<EOF
Match User $KEY_USER
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  AuthenticationMethods publickey
Match LocalPort $ROOT_KEY_PORT
  PermitRootLogin prohibit-password
EOF
}

if [ "${1:-}" = __inner ]; then
  inner "$2" "$3" "${4:-no}" "${5:-no}"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# On the host.
[ "$(id -u)" -eq 0 ] || { echo "sshd-host.sh must run as root" >&2; exit 1; }
kbdint=no
bin=$here/../../build/bin
distribution=no
expired=no
keys=no
while [ $# -gt 0 ]; do
  case "$1" in
    --kbdint) kbdint=yes ;;
    --bin) bin=$2; shift ;;
    --distribution) distribution=yes ;;
    --expired) expired=yes ;;
    --keys) keys=yes ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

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
dist_pid=""

teardown() {
  trap - EXIT INT TERM
  # The namespace's PID 1 ignores polite signals and unshare blocks them: only KILL ends them.
  [ -n "$dist_pid" ] && kill "$dist_pid" 2>/dev/null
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
  bash "$0" __inner "$work" "$kbdint" "$expired" "$keys" </dev/null >"$work/inner.log" 2>&1 &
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
# -r/-w: entering a mount namespace resets the root to the namespace's, which is not the server's
# own root when this script itself runs in a chroot.
inside() { nsenter -t "$nspid" -n -m -p -r -w -- "$@"; }

# The distribution stand-in on the host's end of the veth pair, and its CA in the server's own
# trust store (the CA bundle that curl and wget read, plus the hashed link for CApath users), so
# that they verify it as they would the real one. This is what update-ca-certificates would
# leave for one added CA; running that takes half a minute on a busy machine.
start_distribution() {
  mkdir -p "$work/dist"
  bash "$here/../distribution/make-test-ca.sh" "$work/dist/ca" "$host_ip" "$host_ip6"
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
  inside sh -c 'set -e
    cd /etc/ssl/certs
    cat >kestrava-test-ca.pem
    ln -sf kestrava-test-ca.pem "$(openssl x509 -hash -noout -in kestrava-test-ca.pem).0"
    cat kestrava-test-ca.pem >>ca-certificates.crt' <"$work/dist/ca/ca.pem"
}
fingerprint() { ssh-keygen -lf "$nsroot/etc/ssh/ssh_host_ed25519_key.pub" | awk '{print $2}'; }

# sshd is listening once the port answers.
for _ in $(seq 1 100); do
  if timeout 1 bash -c "exec 3<>/dev/tcp/$ns_ip/22" 2>/dev/null; then break; fi
  sleep 0.05
done

if [ "$distribution" = yes ]; then
  start_distribution
fi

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
EXPIRED_KBDINT_USER=$EXPIRED_KBDINT_USER
EXPIRED_KBDINT_PASSWORD=$EXPIRED_KBDINT_PASSWORD
EXPIRED_PTY_USER=$EXPIRED_PTY_USER
EXPIRED_PTY_PASSWORD=$EXPIRED_PTY_PASSWORD
KEY_USER=$KEY_USER
ROOT_KEY_PORT=$ROOT_KEY_PORT
EOF
if [ "$distribution" = yes ]; then
  printf 'DIST_HOST=%s\nDIST_HTTP_PORT=%s\nDIST_DIR=%s\nDIST_CA=%s\n' \
    "$host_ip:$dist_https" "$dist_http" "$work/dist" "$work/dist/ca/ca.pem"
fi
echo READY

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
    reset-expired)
      if expire_passwords inside >/dev/null 2>&1; then echo OK; else echo "ERR reset failed"; fi
      ;;
    sshd-pids)
      echo "$(connection_pids | tr '\n' ' ')"
      echo OK
      ;;
    exec\ *)
      # The answer is read line by line: output without a final newline would swallow the OK.
      inside bash -c "${line#exec }" >"$work/exec.out" 2>&1 || true
      cat "$work/exec.out"
      if [ -n "$(tail -c1 "$work/exec.out")" ]; then echo; fi
      echo OK
      ;;
    "link down")
      # The server's end: this side's route stays, so packets vanish as on a dead route instead
      # of failing at once.
      if inside ip link set "$nsif" down; then echo OK; else echo "ERR link down failed"; fi
      ;;
    "link up")
      # Taking the link down dropped the server's IPv6 address.
      if inside ip link set "$nsif" up; then
        inside ip -6 addr add "$ns_ip6/64" dev "$nsif" nodad 2>/dev/null || true
        echo OK
      else
        echo "ERR link up failed"
      fi
      ;;
    "") ;;
    *) echo "ERR unknown command" ;;
  esac
done
