#!/usr/bin/env bash
# Tries the README's set-up the way a new user would, on a clean Debian 12 made with debootstrap:
# this checkout copied in, `make build` as an ordinary user with sudo (building needs no other
# privileges), `make test` as root (the tests enter namespaces), and `make run` under xvfb-run
# for a few seconds. The host's CA certificates and its apt and npm settings are carried in, so
# the new system reaches the same package registries. Prints one line per step with its time
# and exits non-zero when a step failed; the logs stay in test-artifacts/fresh-check/.
#
# It also counts the packages each install set brings into the clean system (make run against
# make test), and, after `make package`, installs the .deb into a second clean Debian 12 the way
# a desktop user would: `apt install ./kestrava-manager_….deb`, the menu entry is there, the
# window starts (under xvfb-run), and `apt remove` leaves the user's data.
#
# Usage (as root): scripts/fresh-check.sh [--keep] [--share-ccache] [--run-only] [--package DEB]
#   --keep          leave the Debian tree in place (its path is printed) instead of removing it
#   --share-ccache  compile through this machine's ccache and use its cache of the Windows
#                   libraries: the same programs for far less CPU; packages, the page's modules
#                   and everything else still come fresh
#   --run-only      stop once `make run` has shown the window: the minutes a desktop user
#                   waits, without the hour of `make test` and packaging after it
#   --package DEB   only the package steps: count the install sets, then install DEB (built by
#                   make package on this machine) into a clean Debian 12 and check it
#
# Everything happens in private mount and PID namespaces: no mount and no process outlives it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = __inside ]; then
  shift
  inside_mode=1
else
  inside_mode=0
fi

# ---------------------------------------------------------------------------------------------
# On the host: prepare, then run the rest in private namespaces.
if [ "$inside_mode" = 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "fresh-check.sh must run as root" >&2; exit 1; }
  keep=0
  share=0
  deb=""
  run_only=0
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --keep) keep=1 ;;
      --share-ccache) share=1 ;;
      --run-only) run_only=1 ;;
      --package)
        deb=$(realpath "${2:?--package needs the .deb}")
        [ -f "$deb" ] || { echo "no file $2" >&2; exit 2; }
        shift
        ;;
      *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
  done
  bash "$src/scripts/install-deps.sh" --fresh-check >/dev/null
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/kestrava-fresh.XXXXXX")
  logs="$src/test-artifacts/fresh-check"
  rm -rf "$logs"
  mkdir -p "$logs"
  rc=0
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    bash "$0" __inside "$work" "$logs" "$share" "$deb" "$run_only" || rc=$?
  if [ "$keep" = 1 ]; then
    echo "the Debian tree stays in $work/root"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$rc"
fi

# ---------------------------------------------------------------------------------------------
# Inside the private namespaces.
work=$1 logs=$2 share=$3 deb=${4:-} run_only=${5:-0}
root=$work/root
started=$(date +%s)
report=()
failed=0

# step NAME COMMAND...: runs one step with its output in the log folder and notes its time.
step() {
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  echo "== $name (log: $logs/$name.log)"
  # In the background so that errexit holds inside the step (it is off on the left of "||").
  "$@" </dev/null >"$logs/$name.log" 2>&1 &
  wait $! || rc=$?
  local took=$(($(date +%s) - t0))
  if [ "$rc" -eq 0 ]; then
    report+=("$(printf '%-14s ok      %5ss' "$name" "$took")")
  else
    report+=("$(printf '%-14s FAILED  %5ss  (exit %s)' "$name" "$took" "$rc")")
    failed=1
    tail -n 40 "$logs/$name.log" | sed 's/^/    /'
  fi
  return "$rc"
}

# figure TEXT: a measured figure for the summary; steps run in subshells, so it goes to a file.
figure() { echo "$1" >>"$logs/figures.txt"; }

finish() {
  echo
  echo "fresh Debian 12 check:"
  printf '  %s\n' "${report[@]}"
  if [ -f "$logs/figures.txt" ]; then
    echo "figures:"
    sed 's/^/  /' "$logs/figures.txt"
  fi
  printf '  %-14s %s after %ss\n' total "$([ "$failed" = 0 ] && echo passed || echo FAILED)" \
    "$(($(date +%s) - started))"
  exit "$failed"
}

# The mirror this machine's apt uses, so that the new system reaches the same registry.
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

# The new system must be a mount point of its own: the tests change the propagation of "/".
bootstrap() {
  mkdir -p "$root"
  mount --bind "$root" "$root"
  debootstrap --variant=minbase --include=ca-certificates,make,sudo,git \
    bookworm "$root" "$(mirror)"
}

# The host's apt sources and settings, CA certificates and npm settings; services stay off.
carry_in() {
  rm -f "$root/etc/apt/sources.list"
  cp -a /etc/apt/sources.list.d/. "$root/etc/apt/sources.list.d/"
  if [ -f /etc/apt/sources.list ]; then cp /etc/apt/sources.list "$root/etc/apt/"; fi
  cp -a /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  cp /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/ca-certificates/host-bundle.crt"
  chroot "$root" update-ca-certificates >/dev/null
  local f
  for f in /usr/etc/npmrc /etc/npmrc; do
    if [ -f "$f" ]; then
      cp "$f" "$root/etc/npmrc"
      break
    fi
  done
  if [ -f /root/.npmrc ]; then cp /root/.npmrc "$root/root/.npmrc"; fi
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A chroot must not start the services its packages bring (sshd would listen on this host).
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"

  chroot "$root" useradd -m -s /bin/bash builder
  echo 'builder ALL=(ALL:ALL) NOPASSWD:ALL' >"$root/etc/sudoers.d/builder"
  chmod 0440 "$root/etc/sudoers.d/builder"
  if [ -f /root/.npmrc ]; then
    cp /root/.npmrc "$root/home/builder/.npmrc"
    chroot "$root" chown builder:builder /home/builder/.npmrc
  fi

  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
}

# The working tree as it stands (tracked and new files, nothing ignored), owned by the user.
copy_checkout() {
  mkdir -p "$root/work/kestrava"
  (cd "$src" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) |
    tar -C "$root/work/kestrava" -xf -
  chroot "$root" chown -R builder:builder /work/kestrava
  if [ "$share" = 1 ]; then
    local cache
    cache=$(ccache -k cache_dir 2>/dev/null || echo /root/.cache/ccache)
    mkdir -p "$root/ccache"
    mount --bind "$cache" "$root/ccache"
    # The Windows libraries too: keyed by their versions, the same build for no CPU at all.
    if [ -d /var/cache/kestrava-windows-deps ]; then
      mkdir -p "$root/var/cache/kestrava-windows-deps"
      mount --bind /var/cache/kestrava-windows-deps "$root/var/cache/kestrava-windows-deps"
    fi
  fi
}

# in_chroot USER COMMAND: a login-like environment with only what a user's shell would have.
in_chroot() {
  local user=$1 cmd=$2 home=/root
  [ "$user" = root ] || home=/home/$user
  local envs=(HOME="$home" USER="$user" LANG=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local v
  for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -n "${!v:-}" ] && envs+=("$v=${!v}")
  done
  if [ "$share" = 1 ]; then
    envs+=(CCACHE_DIR=/ccache CCACHE_BASEDIR=/work CCACHE_UMASK=000 CCACHE_NOHASHDIR=true)
    # The cache belongs to this machine's root: an ordinary user only reads it.
    [ "$user" = root ] || envs+=(CCACHE_READONLY=true CCACHE_TEMPDIR=/tmp/ccache-tmp)
  fi
  chroot "$root" /usr/sbin/runuser -u "$user" -- /usr/bin/env -i "${envs[@]}" \
    bash -c "cd /work/kestrava 2>/dev/null || cd; $cmd"
}

# The window must still be up when xvfb-run's time is over (timeout then exits 124).
run_window() {
  local rc=0
  # The screen is this check's, not the user's: a desktop has one, `make run` brings none.
  in_chroot root 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    xvfb xauth >/dev/null' || return 1
  in_chroot builder 'timeout 20 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" make run' ||
    rc=$?
  [ "$rc" -eq 124 ] || { echo "the window ended by itself (exit $rc)"; return 1; }
  echo "the window was still running after 20 s"
}

installed_count() {
  chroot "$root" dpkg-query -W -f '${Status}\n' | grep -c 'install ok installed'
}

# What each install set would bring into this clean system, asked of apt without installing.
count_sets() {
  chroot "$root" apt-get update -qq
  local set list n
  for set in build test; do
    mapfile -t list < <(bash "$src/scripts/install-deps.sh" --list "$set")
    n=$(chroot "$root" apt-get install -s --no-install-recommends "${list[@]}" | grep -c '^Inst ')
    echo "install set '$set': $n packages"
    figure "$(printf '%-12s %s packages (apt-get install --simulate)' "set $set" "$n")"
  done
  mapfile -t list < <(bash "$src/scripts/install-deps.sh" --list build)
  if chroot "$root" apt-get install -s --no-install-recommends "${list[@]}" |
    grep -E '^Inst (openssh-server|wine64|chromium|g\+\+-mingw-w64[^ ]*) '; then
    echo "the build set brings an SSH server, Wine, mingw or a browser"
    return 1
  fi
}

# The .deb as a desktop user installs it, in a Debian 12 that has seen nothing else.
install_package() {
  local before
  before=$(installed_count)
  cp "$deb" "$root/tmp/"
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "/tmp/$(basename "$deb")"
  local f
  for f in /usr/bin/kestrava-manager /usr/share/applications/kestrava-manager.desktop \
    /usr/share/icons/hicolor/48x48/apps/kestrava-manager.png \
    /usr/share/icons/hicolor/scalable/apps/kestrava-manager.svg \
    /usr/share/metainfo/vn.kestrava.manager.metainfo.xml; do
    [ -e "$root$f" ] || { echo "$f is missing"; return 1; }
  done
  if chroot "$root" dpkg-query -W -f '${Status}\n' openssh-server 2>/dev/null | grep -q 'ok installed'; then
    echo "installing the package brought an SSH server"
    return 1
  fi
  local n=$(($(installed_count) - before))
  echo "installed with $n packages"
  figure "$(printf '%-12s %s packages (apt install ./%s)' 'the .deb' "$n" "$(basename "$deb")")"
}

# The window starts from the menu's command and stays up; it keeps its data under ~/.config.
start_package() {
  # Only the test needs a display server; a desktop has one.
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    xvfb xauth
  chroot "$root" useradd -m -s /bin/bash desk
  local exec_line rc=0
  exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/kestrava-manager.desktop")
  in_chroot desk "timeout 20 xvfb-run -a -s '-screen 0 1280x1024x24 -nolisten tcp' $exec_line" ||
    rc=$?
  [ "$rc" -eq 124 ] || { echo "the window ended by itself (exit $rc)"; return 1; }
  echo "the window was still running after 20 s"
  # The user's data as the program keeps it, with a planted settings file beside.
  in_chroot desk 'mkdir -p ~/.config/Kestrava/data && echo planted >~/.config/Kestrava/data/settings.json'
  find "$root/home/desk/.config" -type f | sed "s|^$root||"
}

remove_package() {
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q kestrava-manager
  [ ! -e "$root/usr/bin/kestrava-manager" ] || { echo "the program is still there"; return 1; }
  grep -qx planted "$root/home/desk/.config/Kestrava/data/settings.json" ||
    { echo "apt remove took the user's data"; return 1; }
  echo "removed; the user's data stays"
}

package_steps() {
  step pkg-debootstrap bootstrap || finish
  step pkg-carry-in carry_in || finish
  step count-sets count_sets || true
  step pkg-install install_package || finish
  step pkg-start start_package || true
  step pkg-remove remove_package || true
}

if [ -n "$deb" ]; then
  package_steps
  finish
fi

step debootstrap bootstrap || finish
step carry-in carry_in || finish
step copy copy_checkout || finish
base=$(installed_count)
step make-build in_chroot builder 'make build' || finish
figure "$(printf '%-12s %s packages installed (+%s over debootstrap)' 'make build' \
  "$(installed_count)" "$(($(installed_count) - base))")"
step make-run run_window || true
[ "$run_only" = 1 ] && finish
step make-test in_chroot root 'make test' || true
grep -E '^[0-9]+ passed, [0-9]+ failed' "$logs/make-test.log" | tail -n1 | sed 's/^/    /' || true
figure "$(printf '%-12s %s packages installed (+%s over debootstrap)' 'make test' \
  "$(installed_count)" "$(($(installed_count) - base))")"
step make-package in_chroot builder 'make package' || finish
# The package goes into a second, clean Debian: nothing of the build may help it install.
deb=$(ls "$root"/work/kestrava/build/package/kestrava-manager_*_amd64.deb)
cp "$deb" "$work/"
deb=$work/$(basename "$deb")
root=$work/root-package
package_steps
finish
