#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build from Debian's own source packages,
# with only the features the manager uses, and installs them as static libraries into a cache
# outside the checkout: libzip, libssh on libgcrypt and curl on Schannel for the programs, and
# mbed TLS for the engine stand-in of the test world. zlib and libgcrypt come ready-made from
# Debian's mingw packages.
#
# The cache folder is keyed by the cross toolchain and Debian's mingw libraries; inside it each
# library is rebuilt only when its source version (the one the Linux build links) or RECIPE
# changes. The first build takes 15-25 minutes on two cores; later runs return at once.
#
# Usage: scripts/windows-deps.sh        prints the prefix on its last line of standard output
# Environment: KESTRAVA_WINDOWS_DEPS_CACHE overrides the cache folder.
set -euo pipefail

RECIPE=1 # raise whenever the build options below change
HERE=$(cd "$(dirname "$0")/.." && pwd)
TOOLCHAIN=$HERE/cmake/mingw-w64-x86_64.cmake
# Source packages, each named by the Debian package whose version it follows.
LIBRARIES=(libzip:libzip-dev libssh:libssh-dev curl:libcurl4-openssl-dev mbedtls:libmbedtls-dev)

if [ -n "${KESTRAVA_WINDOWS_DEPS_CACHE:-}" ]; then
  CACHE=$KESTRAVA_WINDOWS_DEPS_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  CACHE=/var/cache/kestrava-windows-deps
else
  CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/kestrava-windows-deps
fi

log() { echo "windows-deps: $*" >&2; }

# The version a package has here: the installed one, else the one apt would install.
version_of() {
  local v
  v=$(dpkg-query -W -f='${Status}|${Version}' "$1" 2>/dev/null || true)
  if [[ $v == "install ok installed|"* ]]; then
    echo "${v#*|}"
  else
    apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'
  fi
}
# "name=version" of the source package behind a binary package (binNMU suffix dropped).
wanted_source() {
  local src=${1%%:*} bin=${1#*:} v
  v=$(version_of "$bin")
  [ -n "$v" ] && [ "$v" != "(none)" ] || { log "no version of $bin known to apt"; exit 1; }
  echo "$src=${v%+b[0-9]*}"
}

TOOL_TEXT="recipe=$RECIPE"
for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libgcrypt-mingw-w64-dev \
  libgpg-error-mingw-w64-dev libz-mingw-w64-dev; do
  TOOL_TEXT+=" $p=$(version_of "$p")"
done
PREFIX=$CACHE/$(printf '%s' "$TOOL_TEXT" | sha256sum | cut -c1-16)

# What is missing: libraries whose stamp does not name the wanted source version.
stale=()
for lib in "${LIBRARIES[@]}"; do
  want=$(wanted_source "$lib")
  [ "$(cat "$PREFIX/.built/${lib%%:*}" 2>/dev/null)" = "$want" ] || stale+=("$lib")
done
if [ "${#stale[@]}" -eq 0 ] && [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE"
# Two worktrees (or CI beside a developer) may ask at once: one builds, the other waits for it.
exec 9>"$CACHE/.lock"
flock 9

started=$(date +%s)
WORK=$PREFIX.work
rm -rf "$WORK"
mkdir -p "$WORK/src" "$PREFIX/.built"
printf '%s\n' "$TOOL_TEXT" >"$PREFIX/TOOLCHAIN"

# A private apt state with deb-src entries for the Debian archives that this machine's apt
# already uses; the system's own apt configuration is left untouched.
apt_private() {
  local dir=$CACHE/apt
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/archives/partial"
  local out=$dir/parts/debian-src.sources
  : >"$out"
  # deb822 stanzas of the system whose URIs point at a Debian archive, as deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' '
      /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian(-security)?\/?(\n|$| )/ {
        gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
      }' "$f" >>"$out"
  done
  # One-line entries of the same kind.
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb\s.*/debian(-security)?/?\s' /etc/apt/sources.list |
      sed -E 's/^deb(\s)/deb-src\1/' >"$dir/sources.list" || true
  else
    : >"$dir/sources.list"
  fi
  [ -s "$out" ] || [ -s "$dir/sources.list" ] || {
    log "no Debian archive found in the apt sources"
    exit 1
  }
  APT_OPTS=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/parts"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache::Archives=$dir/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  apt-get -qq "${APT_OPTS[@]}" update >&2
}

# The exact source version first; the archive's mirror may lack a security upload's source, so
# then the newest version of that package that it does serve. Sets FETCHED to what came.
fetch_source() {
  local name=${1%%=*} want=${1#*=} v
  cd "$WORK/src"
  for v in "$want" $(apt-cache "${APT_OPTS[@]}" showsrc "$name" | sed -n 's/^Version: //p' |
    sort -rV | grep -vxF "$want"); do
    log "apt-get source $name=$v"
    if apt-get -qq "${APT_OPTS[@]}" source "$name=$v" >&2 2>"$WORK/fetch.err"; then
      FETCHED="$name=$v"
      return 0
    fi
    grep -v '^W: Download is performed unsandboxed' "$WORK/fetch.err" >&2 || true
    rm -rf "${WORK:?}/src/$name"[-_]*
  done
  log "no source of $name could be fetched"
  exit 1
}

cmake_build() {
  local name=$1
  shift
  local src
  src=$(find "$WORK/src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n1)
  log "building $name from $src"
  nice -n 10 cmake -S "$src" -B "$WORK/build-$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DKESTRAVA_WINDOWS_DEPS="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >"$WORK/$name.log" 2>&1 ||
    { tail -n 40 "$WORK/$name.log" >&2; exit 1; }
  nice -n 10 cmake --build "$WORK/build-$name" -j "$(nproc)" >>"$WORK/$name.log" 2>&1 ||
    { tail -n 40 "$WORK/$name.log" >&2; exit 1; }
  cmake --install "$WORK/build-$name" >>"$WORK/$name.log" 2>&1
}

build_libzip() {
  # Reading archives only; deflate through Debian's mingw zlib, no other codecs or crypto.
  cmake_build libzip \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_libssh() {
  # Client only, crypto from Debian's mingw libgcrypt.
  cmake_build libssh \
    -DWITH_GCRYPT=ON -DWITH_ZLIB=OFF -DWITH_SFTP=OFF -DWITH_SERVER=OFF -DWITH_GSSAPI=OFF \
    -DWITH_PCAP=OFF -DWITH_NACL=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF \
    -DWITH_SYMBOL_VERSIONING=OFF
}

build_curl() {
  # HTTP(S) only, TLS through Schannel (no OpenSSL on Windows), no compression, IDN or HTTP/2.
  cmake_build curl \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBPSL=OFF
}

build_mbedtls() {
  # The library only: a TLS server and certificate writing for the engine stand-in.
  cmake_build mbedtls \
    -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON \
    -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
}

apt_private
rm -f "$PREFIX/.complete"
for lib in "${stale[@]}"; do
  name=${lib%%:*}
  want=$(wanted_source "$lib")
  log "building $want into $PREFIX"
  fetch_source "$want"
  "build_$name"
  printf '%s\n' "$FETCHED" >"$PREFIX/.built/$name.fetched"
  printf '%s\n' "$want" >"$PREFIX/.built/$name"
done
touch "$PREFIX/.complete"
rm -rf "$WORK"
log "done in $(($(date +%s) - started)) s"
echo "$PREFIX"
