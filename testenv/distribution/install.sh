#!/usr/bin/env bash
# Kestrava server installer, as the distribution serves it at /install.sh. Installs or updates
# the gateway engine as the systemd service "kestrava" with its updater, from the distribution
# it was fetched from: service account, /opt/kestrava/bin (engine, mihomo, updater,
# installed-version), /opt/kestrava/data, unit files; then enables and starts the service.
#
# Environment: KESTRAVA_VERSION  the version to record as installed (default: the published one)
#
# The steps run one after another at the top level on purpose: a copy of this script cut short
# in transit stops part-way, which is why it must be downloaded whole before it is run.
set -euo pipefail

BASE='{{BASE}}'
VERSION="${KESTRAVA_VERSION:-{{VERSION}}}"
PREFIX=/opt/kestrava
BIN=$PREFIX/bin
DATA=$PREFIX/data
UNITS=/etc/systemd/system
ACCOUNT=kestrava

step() { echo "==> $*"; }
fail() {
  echo "LỖI: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "cần quyền root (hãy chạy qua sudo)."
case "$(uname -m)" in
  x86_64 | amd64) arch=amd64 ;;
  *) fail "kiến trúc $(uname -m) chưa được hỗ trợ." ;;
esac
command -v systemctl >/dev/null 2>&1 || fail "máy chủ không dùng systemd."
case "$VERSION" in
  '' | *[!0-9A-Za-z._+-]*) fail "phiên bản không hợp lệ: '$VERSION'." ;;
esac

fetch() {
  if command -v curl >/dev/null 2>&1; then
    curl -fsSL -o "$2" "$1"
  else
    wget -q -O "$2" "$1"
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

step "Tải Kestrava $VERSION (linux-$arch) từ $BASE"
pkg=kestrava-linux-$arch.tar.gz
fetch "$BASE/packages/$pkg" "$tmp/$pkg" || fail "không tải được gói cài đặt."
fetch "$BASE/packages/$pkg.sha256" "$tmp/$pkg.sha256" || fail "không tải được mã kiểm tra."
want=$(awk '{print $1; exit}' "$tmp/$pkg.sha256")
got=$(sha256sum "$tmp/$pkg" | awk '{print $1}')
[ -n "$want" ] && [ "$want" = "$got" ] || fail "gói tải về bị hỏng (SHA-256 không khớp)."
mkdir "$tmp/pkg"
tar -xzf "$tmp/$pkg" -C "$tmp/pkg"
[ -f "$tmp/pkg/kestrava" ] && [ -f "$tmp/pkg/mihomo" ] || fail "gói thiếu kestrava hoặc mihomo."

step "Tài khoản dịch vụ $ACCOUNT"
if ! id -u "$ACCOUNT" >/dev/null 2>&1; then
  useradd --system --user-group --home-dir "$PREFIX" --no-create-home \
    --shell /usr/sbin/nologin "$ACCOUNT"
fi

step "Cài đặt chương trình vào $BIN"
if systemctl is-active --quiet kestrava 2>/dev/null; then systemctl stop kestrava; fi
install -d -m 0755 "$PREFIX" "$BIN"
put() {
  install -m "$3" "$1" "$2.new"
  mv -f "$2.new" "$2"
}
put "$tmp/pkg/kestrava" "$BIN/kestrava" 0755
put "$tmp/pkg/mihomo" "$BIN/mihomo" 0755
{
  echo '#!/bin/bash'
  printf "BASE='%s'\n" "$BASE"
  cat <<'UPDATER'
# Kestrava updater: run by kestrava-updater.service whenever kestrava-updater.path sees
# update-request.json change. Installs the requested version with the distribution's install
# script (downloaded whole first) and writes the outcome to update-result.json.
set -u
DATA=/opt/kestrava/data
REQUEST=$DATA/update-request.json
RESULT=$DATA/update-result.json

field() { sed -n 's/.*"'"$1"'":"\([^"\\]*\)".*/\1/p' "$REQUEST" | head -n1; }
json() {
  local s=${1//\\/\\\\}
  printf '%s' "${s//\"/\\\"}"
}
finish() {
  local installed
  installed=$(head -n1 /opt/kestrava/bin/installed-version 2>/dev/null || true)
  printf '{"ok":%s,"nonce":"%s","fromVersion":"%s","targetVersion":"%s","installedVersion":"%s","message":"%s","finishedAt":"%s"}\n' \
    "$1" "$(json "$nonce")" "$(json "$current")" "$(json "$target")" "$(json "$installed")" \
    "$(json "$2")" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$RESULT.tmp"
  mv -f "$RESULT.tmp" "$RESULT"
  echo "$2"
  [ "$1" = true ]
  exit $?
}

nonce="" current="" target=""
[ -s "$REQUEST" ] || finish false "Không có yêu cầu cập nhật."
nonce=$(field nonce)
current=$(field currentVersion)
target=$(field targetVersion)
echo "Nhận yêu cầu cập nhật ${nonce:-?}: ${current:-?} -> ${target:-?}"
case "$target" in
  '' | *[!0-9A-Za-z._+-]*) finish false "Phiên bản yêu cầu không hợp lệ: '$target'." ;;
esac
if [ "$(head -n1 /opt/kestrava/bin/installed-version 2>/dev/null)" = "$target" ]; then
  finish true "Kestrava đã ở phiên bản $target."
fi
script=$(mktemp)
trap 'rm -f "$script"' EXIT
if ! curl -fsSL -o "$script" "$BASE/install.sh" 2>&1 && ! wget -q -O "$script" "$BASE/install.sh"; then
  finish false "Không tải được install.sh từ $BASE."
fi
if KESTRAVA_VERSION=$target bash "$script"; then
  finish true "Đã cập nhật Kestrava lên $target."
fi
finish false "Cài đặt phiên bản $target thất bại."
UPDATER
} >"$tmp/kestrava-updater"
put "$tmp/kestrava-updater" "$BIN/kestrava-updater" 0755
printf '%s\n' "$VERSION" >"$tmp/installed-version"
put "$tmp/installed-version" "$BIN/installed-version" 0644
install -d -m 0700 -o "$ACCOUNT" -g "$ACCOUNT" "$DATA"
chown "$ACCOUNT:$ACCOUNT" "$DATA"
chmod 0700 "$DATA"

step "Ghi các unit systemd"
cat >"$UNITS/kestrava.service" <<'UNIT'
[Unit]
Description=Kestrava gateway
After=network-online.target
Wants=network-online.target

[Service]
Type=simple
User=kestrava
Group=kestrava
ExecStart=/opt/kestrava/bin/kestrava -data /opt/kestrava/data -mihomo /opt/kestrava/bin/mihomo -panel 127.0.0.1:8443 -proxy-host 0.0.0.0
Restart=on-failure
RestartSec=5
ProtectHome=yes
NoNewPrivileges=yes
LimitNOFILE=65535

[Install]
WantedBy=multi-user.target
UNIT
cat >"$UNITS/kestrava-updater.path" <<'UNIT'
[Unit]
Description=Kestrava update requests

[Path]
PathChanged=/opt/kestrava/data/update-request.json
Unit=kestrava-updater.service

[Install]
WantedBy=multi-user.target
UNIT
cat >"$UNITS/kestrava-updater.service" <<'UNIT'
[Unit]
Description=Kestrava updater

[Service]
Type=oneshot
ExecStart=/opt/kestrava/bin/kestrava-updater
UNIT

step "Bật và khởi động dịch vụ"
systemctl daemon-reload
systemctl enable kestrava kestrava-updater.path
systemctl restart kestrava-updater.path
systemctl restart kestrava
# The engine fails fast on a bad configuration; give it a moment before calling it running.
sleep 1
if ! systemctl is-active --quiet kestrava; then
  echo "Dịch vụ kestrava không chạy. Nhật ký gần nhất:" >&2
  journalctl -u kestrava -n 20 --no-pager >&2 || true
  exit 1
fi
step "Xong: Kestrava $VERSION đang chạy (systemctl status kestrava)."
