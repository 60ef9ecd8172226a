import { describe, expect, test } from 'vitest';
import type { LocalAddress, ResourceProgress, Status } from '../../types';
import { localHostOptions } from '../hostOptions';
import {
  buttonStates,
  DEFAULT_PANEL_URL,
  formatMB,
  lanAddress,
  lanLine,
  progressView,
  showMissingEngine,
  stateKey,
  statusDetail,
  statusLabels,
  updateCheckMessage,
} from './derive';

const baseStatus: Status = {
  state: 'stopped',
  running: false,
  mihomoOK: false,
  appVersion: '',
  mihomoVersion: '',
  panelURL: 'https://127.0.0.1:8443',
  dataDir: '/d',
  binaryPath: '/b/kestrava.exe',
  binaryFound: true,
  message: '',
};
const st = (patch: Partial<Status>): Status => ({ ...baseStatus, ...patch });
const addr = (ip: string, priv: boolean, iface = 'eth0'): LocalAddress => ({
  ip,
  iface,
  label: `${ip} (${iface})`,
  private: priv,
});

describe('status bar', () => {
  test.each([
    ['running', 'Đang chạy', 'ok'],
    ['degraded', 'Lỗi mihomo', 'warn'],
    ['stopped', 'Đã dừng', 'off'],
    ['unknown', 'Không rõ', 'off'],
    ['starting', 'Không rõ', 'off'],
    ['', 'Không rõ', 'off'],
  ])('state %j reads %s in the %s colour', (state, text, tone) => {
    expect(statusLabels[stateKey(st({ state }))]).toEqual({ text, tone });
  });

  test('before the first status: unclear, "mihomo" and the default panel address', () => {
    expect(statusLabels[stateKey(null)].text).toBe('Không rõ');
    expect(statusDetail(null)).toBe('mihomo · https://127.0.0.1:8443');
    expect(DEFAULT_PANEL_URL).toBe('https://127.0.0.1:8443');
  });

  test.each([
    [{ appVersion: '1.4.2', mihomoVersion: 'v1.19.0', panelURL: 'https://10.0.0.5:9443' },
      'Kestrava 1.4.2 · mihomo v1.19.0 · https://10.0.0.5:9443'],
    [{ appVersion: '', mihomoVersion: 'v1.19.0' }, 'mihomo v1.19.0 · https://127.0.0.1:8443'],
    [{ appVersion: '2.0.0', mihomoVersion: '', panelURL: '' }, 'Kestrava 2.0.0 · mihomo · https://127.0.0.1:8443'],
  ])('detail line for %j', (patch, line) => {
    expect(statusDetail(st(patch))).toBe(line);
  });
});

describe('buttons', () => {
  // start, stop, restart, open panel, tools
  test.each<[string, Status | null, boolean, boolean[]]>([
    ['no status yet', null, false, [true, false, false, false, true]],
    ['stopped, engine present', st({}), false, [true, false, true, false, true]],
    ['stopped, no engine', st({ binaryFound: false }), false, [true, false, false, false, true]],
    ['running', st({ state: 'running', running: true }), false, [false, true, true, true, true]],
    ['degraded still counts as running', st({ state: 'degraded', running: true }), false, [false, true, true, true, true]],
    ['busy while running: only the panel stays', st({ state: 'running', running: true }), true, [false, false, false, true, false]],
    ['busy while stopped', st({}), true, [false, false, false, false, false]],
  ])('%s', (_name, status, busy, want) => {
    const b = buttonStates(status, busy);
    expect([b.start, b.stop, b.restart, b.openPanel, b.tools]).toEqual(want);
  });
});

describe('LAN', () => {
  const list = [addr('8.8.4.4', false), addr('10.8.0.2', true, 'tun0'), addr('192.168.1.5', true)];

  test('the shared address is the first private dotted one, as the back end chooses', () => {
    expect(lanAddress(list)).toBe('10.8.0.2');
    expect(lanAddress([addr('203.0.113.7', false)])).toBe('');
    expect(lanAddress([])).toBe('');
  });

  test.each([
    [true, '10.8.0.2', 'Bảng điều khiển và cổng proxy đang dùng IP nội bộ 10.8.0.2 — thiết bị khác trong LAN kết nối được. Khởi động lại để áp dụng.'],
    [true, '', 'Bảng điều khiển và cổng proxy đang dùng IP nội bộ — thiết bị khác trong LAN kết nối được. Khởi động lại để áp dụng.'],
    [false, '10.8.0.2', 'Tự lấy IP nội bộ của máy (10.8.0.2) làm địa chỉ bảng điều khiển và cổng proxy thay cho 127.0.0.1.'],
    [false, '', 'Tự lấy IP nội bộ của máy làm địa chỉ bảng điều khiển và cổng proxy thay cho 127.0.0.1.'],
  ])('shared=%s address=%j', (shared, address, line) => {
    expect(lanLine(shared, address)).toBe(line);
  });

  test('host choices: automatic, each LAN address, then this PC only', () => {
    expect(localHostOptions([])).toEqual([
      { label: 'Tự động', value: '' },
      { label: '127.0.0.1 (chỉ máy này)', value: '127.0.0.1' },
    ]);
    expect(localHostOptions(list.slice(1)).map((o) => [o.label, o.value])).toEqual([
      ['Tự động', ''],
      ['10.8.0.2 (tun0)', '10.8.0.2'],
      ['192.168.1.5 (eth0)', '192.168.1.5'],
      ['127.0.0.1 (chỉ máy này)', '127.0.0.1'],
    ]);
  });
});

describe('progress card', () => {
  const ev = (patch: Partial<ResourceProgress>): ResourceProgress => ({
    phase: 'download',
    message: 'Đang tải…',
    downloaded: 0,
    total: 0,
    percent: 0,
    ...patch,
  });

  test.each<[string, ResourceProgress | null, ReturnType<typeof progressView>]>([
    ['nothing stored', null, { kind: 'none' }],
    ['done', ev({ phase: 'done', message: 'Đã tải xong tài nguyên.', percent: 100 }), { kind: 'none' }],
    ['download starting', ev({ message: 'Đang tải Kestrava…', total: 3145728 }),
      { kind: 'working', percentText: '', width: 0, message: 'Đang tải Kestrava… · 0.0 MB / 3.0 MB' }],
    ['download under way', ev({ downloaded: 1572864, total: 3145728, percent: 50 }),
      { kind: 'working', percentText: '50%', width: 50, message: 'Đang tải… · 1.5 MB / 3.0 MB' }],
    ['download of unknown size', ev({ downloaded: 1000 }),
      { kind: 'working', percentText: '', width: 0, message: 'Đang tải…' }],
    ['more bytes than announced', ev({ downloaded: 2097152, total: 1048576, percent: 200 }),
      { kind: 'working', percentText: '200%', width: 100, message: 'Đang tải… · 2.0 MB / 1.0 MB' }],
    ['verify', ev({ phase: 'verify', message: 'Đang kiểm tra tính toàn vẹn…', percent: 100 }),
      { kind: 'working', percentText: '100%', width: 100, message: 'Đang kiểm tra tính toàn vẹn…' }],
    ['extract', ev({ phase: 'extract', message: 'Đang giải nén…', percent: 100 }),
      { kind: 'working', percentText: '100%', width: 100, message: 'Đang giải nén…' }],
    ['error', ev({ phase: 'error', message: 'SHA256 không khớp' }), { kind: 'error', message: 'SHA256 không khớp' }],
  ])('%s', (_name, p, view) => {
    expect(progressView(p)).toEqual(view);
  });

  test('formatMB: one decimal of a mebibyte', () => {
    expect([0, 104857, 1048576, 1572864, 536870912].map(formatMB)).toEqual([
      '0.0 MB',
      '0.1 MB',
      '1.0 MB',
      '1.5 MB',
      '512.0 MB',
    ]);
  });

  test('the missing-engine banner waits for a status and gives way to progress', () => {
    expect(showMissingEngine(null, null)).toBe(false);
    expect(showMissingEngine(st({ binaryFound: false }), null)).toBe(true);
    expect(showMissingEngine(st({ binaryFound: false }), ev({}))).toBe(false);
    expect(showMissingEngine(st({ binaryFound: true }), null)).toBe(false);
  });
});

test('update check message: the error first, then the news', () => {
  const info = { currentVersion: '1.4.2', latestVersion: '1.5.0', releaseNotes: '', error: '', updateAvailable: false };
  expect(updateCheckMessage({ ...info, error: 'Không kiểm tra được cập nhật: HTTP 503', updateAvailable: true }))
    .toBe('Không kiểm tra được cập nhật: HTTP 503');
  expect(updateCheckMessage({ ...info, updateAvailable: true })).toBe('Có bản mới: 1.5.0');
  expect(updateCheckMessage(info)).toBe('Đang dùng bản mới nhất.');
});
