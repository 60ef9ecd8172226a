#!/usr/bin/env bash
# Tries the README's set-up the way a new user would, on a clean Debian 12 made with debootstrap:
# this checkout copied in, `make build` as an ordinary user with sudo (building needs no other
# privileges), `make test` as root (the tests enter namespaces), and `make run` under xvfb-run
# for a few seconds. The host's CA certificates and its apt and npm settings are carried in, so
# the new system reaches the same package registries. Prints one line per step with its time
# and exits non-zero when a step failed; the logs stay in test-artifacts/fresh-check/.
#
# Usage (as root): scripts/fresh-check.sh [--keep] [--share-ccache]
#   --keep          leave the Debian tree in place (its path is printed) instead of removing it
#   --share-ccache  compile through this machine's ccache and use its cache of the Windows
#                   libraries: the same programs for far less CPU; packages, the page's modules
#                   and everything else still come fresh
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
  for a in "$@"; do
    case "$a" in
      --keep) keep=1 ;;
      --share-ccache) share=1 ;;
      *) echo "unknown option $a" >&2; exit 2 ;;
    esac
  done
  bash "$src/scripts/install-deps.sh" --fresh-check >/dev/null
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/kestrava-fresh.XXXXXX")
  logs="$src/test-artifacts/fresh-check"
  rm -rf "$logs"
  mkdir -p "$logs"
  rc=0
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    bash "$0" __inside "$work" "$logs" "$share" || rc=$?
  if [ "$keep" = 1 ]; then
    echo "the Debian tree stays in $work/root"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$rc"
fi

# ---------------------------------------------------------------------------------------------
# Inside the private namespaces.
work=$1 logs=$2 share=$3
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

finish() {
  echo
  echo "fresh Debian 12 check:"
  printf '  %s\n' "${report[@]}"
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
    bash -c "cd /work/kestrava && $cmd"
}

# The window must still be up when xvfb-run's time is over (timeout then exits 124).
run_window() {
  local rc=0
  in_chroot builder 'timeout 20 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" make run' ||
    rc=$?
  [ "$rc" -eq 124 ] || { echo "the window ended by itself (exit $rc)"; return 1; }
  echo "the window was still running after 20 s"
}

step debootstrap bootstrap || finish
step carry-in carry_in || finish
step copy copy_checkout || finish
step make-build in_chroot builder 'make build' || finish
step make-test in_chroot root 'make test' || true
grep -E '^[0-9]+ passed, [0-9]+ failed' "$logs/make-test.log" | tail -n1 | sed 's/^/    /' || true
step make-run run_window || true
finish
