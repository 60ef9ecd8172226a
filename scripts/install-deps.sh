#!/usr/bin/env bash
# The one place Debian packages come from. Each make target asks for the sets it needs:
#
#   install-deps.sh [--list] [SET...]     (no SET: build; --list prints the packages instead)
#     build        building and running the window (make build, make run)
#     test         the test machinery: SSH test server, browsers, Xvfb, sanitizer and lint tools,
#                  plus the windows and package sets, whose builds make test checks too
#     windows      the cross build and Wine (make windows)
#     package      the Debian package and the Windows installer (make package, make dist)
#     fresh-check  debootstrap, for scripts/fresh-check.sh only
#
# The build set always comes along. Idempotent: packages already present are not fetched again.
# Each set is a plain list; add a package to the set whose target needs it.
set -euo pipefail

BUILD_SET=(
  build-essential cmake pkg-config ccache
  libcurl4-openssl-dev libssh-dev libzip-dev libssl-dev
  nlohmann-json3-dev libexpected-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # The page's Node.js and npm come from the npm registry (ensure-node.sh), fetched with curl.
  curl ca-certificates
)
# openssh-server starts an SSH server wherever it is installed: it belongs here and nowhere else.
TEST_SET=(
  git clang-format clang-tidy clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  openssl curl wget zip unzip iproute2 procps psmisc
  openssh-server openssh-client sudo passwd libpam-pwquality
  # Login shells other than bash for the SSH test server's accounts.
  zsh fish
  xvfb xauth x11-utils xdotool webkit2gtk-driver chromium fonts-noto-color-emoji
  # The booted Debian test server (testenv/server): its tree and its container.
  systemd-container debootstrap
)
WINDOWS_SET=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  dpkg-dev librsvg2-bin icoutils
)
PACKAGE_SET=(
  dpkg-dev binutils librsvg2-bin lintian appstream desktop-file-utils nsis
)
FRESH_CHECK_SET=(debootstrap)

list_only=0
if [ "${1:-}" = --list ]; then
  list_only=1
  shift
fi
sets=("$@")
[ "${#sets[@]}" -gt 0 ] || sets=(build)
PACKAGES=("${BUILD_SET[@]}")
for s in "${sets[@]}"; do
  case "$s" in
    build) ;;
    test) PACKAGES+=("${TEST_SET[@]}" "${WINDOWS_SET[@]}" "${PACKAGE_SET[@]}") ;;
    windows) PACKAGES+=("${WINDOWS_SET[@]}") ;;
    package) PACKAGES+=("${PACKAGE_SET[@]}") ;;
    fresh-check | --fresh-check) PACKAGES+=("${FRESH_CHECK_SET[@]}") ;;
    *) echo "install-deps.sh: unknown set '$s' (build, test, windows, package, fresh-check)" >&2; exit 2 ;;
  esac
done

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${PACKAGES[@]}" | awk '!seen[$0]++'
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# A package named in two sets is fetched once.
if [ "${#missing[@]}" -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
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
