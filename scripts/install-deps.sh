#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  clang-format clang-tidy clang libclang-rt-14-dev
  libcurl4-openssl-dev libssh-dev libzip-dev libssl-dev
  nlohmann-json3-dev libexpected-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  openssl curl wget zip unzip iproute2 procps psmisc
  openssh-server openssh-client sudo passwd libpam-pwquality
  xvfb xauth x11-utils xdotool webkit2gtk-driver chromium fonts-noto-color-emoji
  nodejs npm
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  dpkg-dev librsvg2-bin icoutils
  # Test set: the booted Debian test server (testenv/server): its tree and its container.
  systemd-container debootstrap
)
# Only scripts/fresh-check.sh needs these.
[ "${1:-}" = --fresh-check ] && PACKAGES+=(debootstrap)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The machine image ships Node.js and npm outside dpkg; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs | npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  # Through env: sudo drops the caller's environment, and debconf must not ask anything.
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
  # The password-quality module is for the SSH test server's private /etc only: when we brought
  # it in just now, keep this machine's own password policy as it was before.
  if [[ " ${missing[*]} " == *" libpam-pwquality "* ]]; then
    "${SUDO[@]}" pam-auth-update --package --remove pwquality
  fi
fi

# The page's tools need a newer Node.js than Debian 12's; it comes from the npm registry.
bash "$(dirname "$0")/ensure-node.sh"
