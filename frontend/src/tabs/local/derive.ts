// What the "Windows" tab shows, worked out from the records the back end gives it. Pure
// functions only, so every rule can be checked without a page.
import type { LocalAddress, ResourceProgress, Status, UpdateInfo } from '../../types';

export const DEFAULT_PANEL_URL = 'https://127.0.0.1:8443';

export type StateKey = 'running' | 'degraded' | 'stopped' | 'unknown';
export type Tone = 'ok' | 'warn' | 'off';

export const statusLabels: Record<StateKey, { text: string; tone: Tone }> = {
  running: { text: 'Đang chạy', tone: 'ok' },
  degraded: { text: 'Lỗi mihomo', tone: 'warn' },
  stopped: { text: 'Đã dừng', tone: 'off' },
  unknown: { text: 'Không rõ', tone: 'off' },
};

// A state the page does not know (or no status yet) is shown as unclear, never guessed.
export function stateKey(status: Status | null): StateKey {
  const s = status?.state;
  return s === 'running' || s === 'degraded' || s === 'stopped' ? s : 'unknown';
}

// "Kestrava <v> · mihomo <v> · <panel URL>", leaving out what the engine did not report.
export function statusDetail(status: Status | null): string {
  const engine = status?.appVersion ? 'Kestrava ' + status.appVersion + ' · ' : '';
  const mihomo = status?.mihomoVersion ? 'mihomo ' + status.mihomoVersion : 'mihomo';
  return engine + mihomo + ' · ' + (status?.panelURL || DEFAULT_PANEL_URL);
}

export function formatMB(bytes: number): string {
  return (bytes / 1048576).toFixed(1) + ' MB';
}

// The address LAN sharing would use: the same choice as the back end makes.
export function lanAddress(addresses: LocalAddress[]): string {
  return addresses.find((a) => a.private && a.ip.includes('.'))?.ip ?? '';
}

export function lanLine(shared: boolean, address: string): string {
  if (shared) {
    return (
      'Bảng điều khiển và cổng proxy đang dùng IP nội bộ' +
      (address ? ' ' + address : '') +
      ' — thiết bị khác trong LAN kết nối được. Khởi động lại để áp dụng.'
    );
  }
  return (
    'Tự lấy IP nội bộ của máy' +
    (address ? ' (' + address + ')' : '') +
    ' làm địa chỉ bảng điều khiển và cổng proxy thay cho 127.0.0.1.'
  );
}

export interface ButtonStates {
  start: boolean;
  stop: boolean;
  restart: boolean;
  openPanel: boolean;
  tools: boolean;
}

// Which controls are usable (true = enabled). Restart only needs an engine to launch: it
// also works while the engine is stopped.
export function buttonStates(status: Status | null, busy: boolean): ButtonStates {
  const running = !!status?.running;
  return {
    start: !busy && !running,
    stop: !busy && running,
    restart: !busy && !!status?.binaryFound,
    openPanel: running,
    tools: !busy,
  };
}

export function showMissingEngine(status: Status | null, progress: ResourceProgress | null): boolean {
  return status !== null && !status.binaryFound && progress === null;
}

export function showUpdate(info: UpdateInfo | null): boolean {
  return !!info?.updateAvailable;
}

export type ProgressView =
  | { kind: 'none' }
  | { kind: 'error'; message: string }
  | { kind: 'working'; percentText: string; width: number; message: string };

export function progressView(p: ResourceProgress | null): ProgressView {
  if (!p || p.phase === 'done') return { kind: 'none' };
  if (p.phase === 'error') return { kind: 'error', message: p.message };
  const percent = Number.isFinite(p.percent) ? p.percent : 0;
  let message = p.message;
  if (p.phase === 'download' && p.total > 0) {
    message += ' · ' + formatMB(p.downloaded) + ' / ' + formatMB(p.total);
  }
  return {
    kind: 'working',
    percentText: percent ? percent + '%' : '',
    // The percent may pass 100 when the server sends more than announced; the bar stops full.
    width: Math.min(Math.max(percent, 0), 100),
    message,
  };
}

// What the settings card's update check says.
export function updateCheckMessage(info: UpdateInfo): string {
  if (info.error) return info.error;
  if (info.updateAvailable) return 'Có bản mới: ' + info.latestVersion;
  return 'Đang dùng bản mới nhất.';
}
