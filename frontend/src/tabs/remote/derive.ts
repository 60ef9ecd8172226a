// What the "Linux (VPS)" tab shows, worked out from the records the back end gives it. Pure
// functions only, so every rule can be checked without a page.
import type { GatewayConfig, RemoteStatus } from '../../types';

export type Tone = 'ok' | 'warn' | 'off';

// The status bar: colour, bold label and the muted line under it.
export function statusTone(s: RemoteStatus | null): Tone {
  if (!s || !s.reachable || !s.installed) return 'off';
  return s.active ? 'ok' : 'warn';
}

export function statusLabel(s: RemoteStatus | null): string {
  if (!s) return 'Đang kiểm tra…';
  if (!s.reachable) return 'Không kết nối được VPS';
  if (!s.installed) return 'Chưa cài đặt';
  if (!s.active) return 'Đã cài · chưa chạy';
  return 'Đang chạy';
}

export function statusDetail(s: RemoteStatus | null): string {
  if (!s) return 'dịch vụ kestrava';
  if (!s.reachable) return 'kiểm tra kết nối SSH';
  const version = s.version ? 'phiên bản ' + s.version + ' · ' : '';
  return (
    version + (s.panelActive ? 'bảng điều khiển đang hoạt động' : 'bảng điều khiển chưa khởi động')
  );
}

// The one banner under the status bar, if any. The three cases exclude each other: the last
// two need a server that answered.
export type Banner =
  | { kind: 'unreachable'; message: string }
  | { kind: 'noPrivilege' }
  | { kind: 'viaSudo'; method: string }
  | null;

export function banner(s: RemoteStatus | null): Banner {
  if (!s) return null;
  if (!s.reachable) return s.message ? { kind: 'unreachable', message: s.message } : null;
  if (!s.privileged) return { kind: 'noPrivilege' };
  if (!s.isRoot) return { kind: 'viaSudo', method: s.privMethod || 'sudo' };
  return null;
}

// Which controls of the connected screen are usable (true = enabled). `busy`: a connection or
// server call runs; `configBusy`: a change of the server's configuration runs (an exposure
// change or a configuration save), during which reading goes on but no other change starts.
export interface Controls {
  install: boolean;
  start: boolean;
  stop: boolean;
  restart: boolean;
  panel: boolean;
  getPassword: boolean;
  resetPassword: boolean;
  confirmReset: boolean;
  logs: boolean;
  update: boolean;
  uninstall: boolean;
  confirmUninstall: boolean;
  backup: boolean;
  restore: boolean;
  exposure: boolean;
  confirmExposure: boolean;
  disconnect: boolean;
  refresh: boolean;
}

export function controls(s: RemoteStatus | null, busy: boolean, configBusy: boolean): Controls {
  const privileged = !!s?.privileged;
  const active = !!s?.active;
  const free = !busy;
  const change = free && privileged && !configBusy;
  return {
    install: change,
    start: change && !active,
    stop: change && active,
    restart: change,
    panel: free && !configBusy,
    getPassword: free,
    resetPassword: change,
    confirmReset: free && !configBusy,
    logs: free,
    update: change,
    uninstall: change,
    confirmUninstall: free && !configBusy,
    // A backup needs something to back up; a restore also works on a server without the
    // engine (it installs it).
    backup: change && !!s?.installed,
    restore: change,
    exposure: change,
    confirmExposure: !configBusy,
    // Always: a command that hangs on the server must never hold the user there.
    disconnect: true,
    refresh: free,
  };
}

// Which of the four screens the tab shows. A connection wins; without one the trust card
// comes before the password-change card, and both before the form.
export type Screen = 'connected' | 'trust' | 'passwordChange' | 'form';

export function screenOf(connected: boolean, fingerprint: string, changeOpen: boolean): Screen {
  if (connected) return 'connected';
  if (fingerprint) return 'trust';
  if (changeOpen) return 'passwordChange';
  return 'form';
}

// The connect form's port: an emptied field means the SSH default.
export function sshPort(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isNaN(n) ? 22 : n;
}

// The checks of the forced password change, in the order the user should hear them.
export type ChangeCheck =
  | { kind: 'stay'; message: string }
  | { kind: 'close'; message: string }
  | { kind: 'go' };

export function checkNewPassword(next: string, repeat: string, current: string): ChangeCheck {
  // Counted in characters as the user sees them, not UTF-16 units.
  if ([...next].length < 8) return { kind: 'stay', message: 'Mật khẩu mới nên có tối thiểu 8 ký tự.' };
  if (next !== repeat) return { kind: 'stay', message: 'Hai ô mật khẩu mới không khớp.' };
  if (!current) {
    return {
      kind: 'close',
      message: 'Không có mật khẩu hiện tại để đổi. Hãy kết nối lại bằng biểu mẫu và nhập mật khẩu.',
    };
  }
  return { kind: 'go' };
}

const DOTTED_QUAD = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

// Whether a configured host keeps a service on the server itself (not reachable from outside).
export function isLocalHostText(text: string): boolean {
  const t = text.trim().toLowerCase();
  if (t === '' || t === 'localhost' || t === '::1') return true;
  const m = DOTTED_QUAD.exec(t);
  if (!m) return false;
  const groups = m.slice(1).map(Number);
  return groups.every((g) => g <= 255) && groups[0] === 127;
}

export interface Exposure {
  panel: boolean;
  proxy: boolean;
}

// What the server's configuration publishes now; nothing while no copy is loaded.
export function exposureNow(cfg: GatewayConfig | null): Exposure {
  return {
    panel: !!cfg && !isLocalHostText(cfg.panelHost),
    proxy: !!cfg && !isLocalHostText(cfg.proxyHost),
  };
}

export function pendingChange(cfg: GatewayConfig | null, wanted: Exposure): boolean {
  if (!cfg) return false;
  const now = exposureNow(cfg);
  return wanted.panel !== now.panel || wanted.proxy !== now.proxy;
}

// What "Áp dụng" does: ask before publishing the panel, ask before dropping an allow list by
// taking the panel back, otherwise apply at once.
export type ApplyStep = 'confirmPublish' | 'confirmUnpublish' | 'apply';

export function applyStep(cfg: GatewayConfig | null, wanted: Exposure): ApplyStep {
  const now = exposureNow(cfg);
  if (wanted.panel && !now.panel) return 'confirmPublish';
  if (!wanted.panel && now.panel && cfg && cfg.panelAllowCIDR !== '') return 'confirmUnpublish';
  return 'apply';
}

export function panelLine(cfg: GatewayConfig | null): string {
  if (!exposureNow(cfg).panel) return 'Hiện: chỉ truy cập qua SSH tunnel.';
  const at = cfg?.connectHost ? ' tại ' + cfg.connectHost : '';
  return 'Hiện: đang công khai' + at + '.';
}

export function panelButtonLabel(cfg: GatewayConfig | null): string {
  return exposureNow(cfg).panel
    ? 'Mở bảng điều khiển (IP công khai) ↗'
    : 'Mở bảng điều khiển (qua SSH tunnel) ↗';
}

export function uninstallLabel(deleteData: boolean): string {
  return deleteData ? 'Gỡ + xóa dữ liệu' : 'Gỡ cài đặt';
}
