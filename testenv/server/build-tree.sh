#!/usr/bin/env bash
# Makes (once) the Debian 12 tree that the test server boots with systemd-nspawn, and prints its
# path. The tree is cached outside the checkout under a key made of this script, its package list
# and the set-up unit, so a change to any makes a new tree; an unchanged one serves every checkout.
# Building takes a few minutes and about 300 MB; test programs that start at the same time wait
# for the one that builds (a lock), and a half-made tree is never used (it is renamed into place).
#
# Usage (as root):  build-tree.sh [--print-key]
# Environment: KESTRAVA_TEST_SERVER_CACHE (default /var/cache/kestrava-test-server).
#
# The tree holds only what every boot shares: packages, the locales that server-switch picks
# between, an empty machine-id (each boot makes its own) and the unit that applies a boot's own
# set-up (accounts, keys, the test CA, the switches: see server-host.sh), which nspawn binds in
# read-only at /kestrava-setup. The switches themselves live in that folder, not in the tree, so
# changing one does not rebuild it.
set -euo pipefail

# What a small Debian 12 VPS has, plus what the tests need on the server: cracklib-runtime for
# the dictionary that pam_pwquality checks (Debian's libpam-pwquality only recommends it), the
# libraries of the engine stand-in that the distribution stand-in installs, and the firewall
# front ends that other VPS images come with (nftables, firewalld), which the tests switch
# between (firewall-switch), and the login shells that server-switch gives accounts (zsh, fish;
# dash and bash are there anyway).
PACKAGES=(
  systemd systemd-sysv dbus libpam-systemd openssh-server sudo passwd ufw iptables
  curl wget ca-certificates iproute2 locales procps openssl
  libpam-pwquality cracklib-runtime libcpp-httplib0.11 nftables firewalld zsh fish
)
# The languages that server-switch sets as the system's (made here once: generating one takes
# seconds that every test would spend again).
LOCALES=(de_DE.UTF-8 ru_RU.UTF-8 vi_VN.UTF-8)

here=$(cd "$(dirname "$0")" && pwd)
cache=${KESTRAVA_TEST_SERVER_CACHE:-/var/cache/kestrava-test-server}
key=$({
  cat "$0" "$here/kestrava-test-setup.service"
  printf '%s\n' "${PACKAGES[@]}" "${LOCALES[@]}"
} | sha256sum | cut -c1-16)
if [ "${1:-}" = --print-key ]; then
  echo "$key"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "build-tree.sh must run as root" >&2; exit 1; }
tree=$cache/$key/root
if [ -f "$cache/$key/complete" ]; then
  echo "$tree"
  exit 0
fi

# The mirror this machine's apt uses (as scripts/fresh-check.sh finds it).
mirror() {
  local m=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    m=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$m" ] && [ -f /etc/apt/sources.list ]; then
    m=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  [ -n "$m" ] || { echo "no Debian mirror found in this machine's apt sources" >&2; return 1; }
  echo "$m"
}

# What the tree needs after debootstrap, run inside it.
finish_tree() {
  local root=$1
  # Each boot makes its own machine id (systemd fills an empty file on a read-only-looking root).
  : >"$root/etc/machine-id"
  rm -f "$root/var/lib/dbus/machine-id"
  # Host keys are made per boot by the set-up unit; none is shared between trees.
  rm -f "$root"/etc/ssh/ssh_host_*
  echo kestrava-vps >"$root/etc/hostname"
  # Timers and services that a container neither needs nor should spend a busy machine's time on.
  local u
  for u in apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer \
    fstrim.timer man-db.timer systemd-tmpfiles-clean.timer console-getty.service \
    getty@.service; do
    ln -sf /dev/null "$root/etc/systemd/system/$u"
  done
  # firewalld starts only when a test picks it: at every boot it would cost seconds, and rules.
  # Its package brings polkit, which a small VPS lacks and which changes what systemctl tells an
  # account without rights ("Interactive authentication required" instead of "Access denied");
  # firewalld serves root without it.
  chroot "$root" systemctl disable -q firewalld.service
  chroot "$root" dpkg --purge --force-depends polkitd >/dev/null
  install -m 0644 "$here/kestrava-test-setup.service" "$root/etc/systemd/system/"
  ln -sf ../kestrava-test-setup.service \
    "$root/etc/systemd/system/multi-user.target.wants/kestrava-test-setup.service"
  mkdir -p "$root/kestrava-setup"
  local l
  for l in "${LOCALES[@]}"; do echo "$l UTF-8"; done >"$root/etc/locale.gen"
  chroot "$root" locale-gen >/dev/null
  chroot "$root" apt-get clean
}

mkdir -p "$cache"
exec 8>"$cache/.lock"
flock 8
if [ ! -f "$cache/$key/complete" ]; then
  rm -rf "$cache/$key.new"
  mkdir -p "$cache/$key.new"
  echo "building the test server's Debian tree in $cache/$key (a few minutes, once)" >&2
  include=$(
    IFS=,
    echo "${PACKAGES[*]}"
  )
  if ! debootstrap --variant=minbase --include="$include" bookworm "$cache/$key.new/root" \
    "$(mirror)" >"$cache/$key.new/debootstrap.log" 2>&1; then
    echo "debootstrap failed; its log:" >&2
    tail -n 30 "$cache/$key.new/debootstrap.log" >&2
    exit 1
  fi
  finish_tree "$cache/$key.new/root"
  rm -rf "${cache:?}/$key"
  mv "$cache/$key.new" "$cache/$key"
  touch "$cache/$key/complete"
fi
echo "$tree"
