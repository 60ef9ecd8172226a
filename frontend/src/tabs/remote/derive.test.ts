import { describe, expect, test } from 'vitest';
import { gatewayConfig } from '../../test-fixtures';
import type { RemoteStatus } from '../../types';
import {
  applyStep,
  banner,
  checkNewPassword,
  controls,
  exposureNow,
  isLocalHostText,
  panelButtonLabel,
  panelLine,
  pendingChange,
  screenOf,
  sshPort,
  statusDetail,
  statusLabel,
  statusTone,
  uninstallLabel,
} from './derive';

const running: RemoteStatus = {
  reachable: true,
  isRoot: true,
  privileged: true,
  privMethod: 'root',
  installed: true,
  active: true,
  version: 'v1.4.2',
  panelActive: true,
  message: '',
  lastJob: null,
};
const st = (patch: Partial<RemoteStatus>): RemoteStatus => ({ ...running, ...patch });

describe('status bar', () => {
  test.each([
    ['no status yet', null, 'off', 'Đang kiểm tra…', 'dịch vụ kestrava'],
    ['unreachable', st({ reachable: false, installed: false, active: false, message: 'x' }), 'off',
      'Không kết nối được VPS', 'kiểm tra kết nối SSH'],
    ['not installed', st({ installed: false, active: false, version: '', panelActive: false }), 'off',
      'Chưa cài đặt', 'bảng điều khiển chưa khởi động'],
    ['installed, stopped', st({ active: false, panelActive: false }), 'warn', 'Đã cài · chưa chạy',
      'phiên bản v1.4.2 · bảng điều khiển chưa khởi động'],
    ['running', running, 'ok', 'Đang chạy', 'phiên bản v1.4.2 · bảng điều khiển đang hoạt động'],
    ['running without a version', st({ version: '' }), 'ok', 'Đang chạy', 'bảng điều khiển đang hoạt động'],
    // systemd may report the unit active while the probe found no executable.
    ['active but not installed', st({ installed: false }), 'off', 'Chưa cài đặt',
      'phiên bản v1.4.2 · bảng điều khiển đang hoạt động'],
  ])('%s', (_name, status, tone, label, detail) => {
    expect(statusTone(status)).toBe(tone);
    expect(statusLabel(status)).toBe(label);
    expect(statusDetail(status)).toBe(detail);
  });
});

describe('banners per privilege', () => {
  test.each([
    ['root', running, null],
    ['sudo without password', st({ isRoot: false, privMethod: 'sudo' }), { kind: 'viaSudo', method: 'sudo' }],
    ['sudo with password', st({ isRoot: false, privMethod: 'sudo (mật khẩu)' }),
      { kind: 'viaSudo', method: 'sudo (mật khẩu)' }],
    ['sudo, method unknown', st({ isRoot: false, privMethod: '' }), { kind: 'viaSudo', method: 'sudo' }],
    ['no rights', st({ isRoot: false, privileged: false, privMethod: '' }), { kind: 'noPrivilege' }],
    ['unreachable with a message', st({ reachable: false, privileged: false, message: 'Không chạy được lệnh trên VPS: EOF' }),
      { kind: 'unreachable', message: 'Không chạy được lệnh trên VPS: EOF' }],
    // An unreachable server says nothing about rights.
    ['unreachable without a message', st({ reachable: false, privileged: false }), null],
    ['no status yet', null, null],
  ])('%s', (_name, status, expected) => {
    expect(banner(status)).toEqual(expected);
  });
});

describe('which controls work', () => {
  const enabled = (c: ReturnType<typeof controls>) =>
    Object.entries(c)
      .filter(([, on]) => on)
      .map(([k]) => k)
      .sort();

  test('running service, nothing busy: all but start', () => {
    const c = controls(running, false, false);
    expect(c.start).toBe(false);
    expect(enabled(c)).toHaveLength(Object.keys(c).length - 1);
  });

  test('installed and stopped: start works, stop does not', () => {
    const c = controls(st({ active: false }), false, false);
    expect([c.start, c.stop, c.restart]).toEqual([true, false, true]);
  });

  test('without rights only reading, the panel and the connection stay usable', () => {
    const c = controls(st({ privileged: false, isRoot: false }), false, false);
    expect(enabled(c)).toEqual(
      ['confirmExposure', 'confirmReset', 'confirmUninstall', 'disconnect', 'getPassword', 'logs', 'panel', 'refresh'],
    );
  });

  test('before the first status nothing administrative works', () => {
    const c = controls(null, false, false);
    expect([c.install, c.start, c.update, c.uninstall, c.exposure]).toEqual([false, false, false, false, false]);
  });

  test('a running call locks everything but the exposure confirmation and disconnecting', () => {
    expect(enabled(controls(running, true, false))).toEqual(['confirmExposure', 'disconnect']);
  });

  test('a running configuration change lets reading go on and starts no other change', () => {
    expect(enabled(controls(running, false, true))).toEqual(['disconnect', 'getPassword', 'logs', 'refresh']);
  });
});

test.each([
  [false, '', false, 'form'],
  [false, 'SHA256:x', false, 'trust'],
  [false, '', true, 'passwordChange'],
  [false, 'SHA256:x', true, 'trust'],
  [true, 'SHA256:x', true, 'connected'],
])('screen: connected %s, fingerprint %j, change open %s → %s', (connected, fp, change, screen) => {
  expect(screenOf(connected, fp, change)).toBe(screen);
});

test.each([
  ['22', 22],
  ['', 22],
  [' 2222 ', 2222],
  ['0', 0],
])('ssh port %j → %d', (text, port) => {
  expect(sshPort(text)).toBe(port);
});

describe('forced password change checks, in order', () => {
  const stay = (message: string) => ({ kind: 'stay', message });
  test.each([
    ['7 characters', '1234567', '1234567', 'cur', stay('Mật khẩu mới nên có tối thiểu 8 ký tự.')],
    // Length goes first, even when the two differ.
    ['short and different', '1234567', 'abc', 'cur', stay('Mật khẩu mới nên có tối thiểu 8 ký tự.')],
    // Four emoji are eight UTF-16 units but four characters.
    ['4 emoji', '🔑🔑🔑🔑', '🔑🔑🔑🔑', 'cur', stay('Mật khẩu mới nên có tối thiểu 8 ký tự.')],
    ['different', '12345678', '12345679', 'cur', stay('Hai ô mật khẩu mới không khớp.')],
    ['no current password', '12345678', '12345678', '', {
      kind: 'close',
      message: 'Không có mật khẩu hiện tại để đổi. Hãy kết nối lại bằng biểu mẫu và nhập mật khẩu.',
    }],
    ['valid', 'Mật-khẩu 8', 'Mật-khẩu 8', 'cur', { kind: 'go' }],
  ])('%s', (_name, next, repeat, current, expected) => {
    expect(checkNewPassword(next, repeat, current)).toEqual(expected);
  });
});

test.each([
  ['', true],
  ['   ', true],
  ['localhost', true],
  [' LocalHost ', true],
  ['::1', true],
  ['127.0.0.1', true],
  [' 127.0.0.5 ', true],
  ['127.255.255.255', true],
  ['127.0.0.256', false],
  ['127.0.0', false],
  ['127.0.0.1.5', false],
  ['1270.0.0.1', false],
  ['0127.0.0.1', false],
  ['0.0.0.0', false],
  ['::', false],
  ['192.168.1.10', false],
  ['203.0.113.10', false],
  ['127.example.com', false],
  ['localhost.localdomain', false],
])('isLocalHostText(%j) is %s', (text, local) => {
  expect(isLocalHostText(text)).toBe(local);
});

describe('exposure', () => {
  const loopback = gatewayConfig({ panelHost: '127.0.0.1', proxyHost: '127.0.0.1' });
  const panelOnly = gatewayConfig({ panelHost: '0.0.0.0', connectHost: '203.0.113.7' });
  const allowed = gatewayConfig({ panelHost: '0.0.0.0', panelAllowCIDR: '1.2.3.4/32' });
  const both = gatewayConfig({ panelHost: '0.0.0.0', proxyHost: '0.0.0.0' });
  const w = (panel: boolean, proxy: boolean) => ({ panel, proxy });

  test.each([
    ['nothing loaded', null, w(true, true), false, 'confirmPublish'],
    ['both wanted on a loopback server', loopback, w(true, true), true, 'confirmPublish'],
    ['matches', loopback, w(false, false), false, 'apply'],
    ['proxy only', loopback, w(false, true), true, 'apply'],
    ['panel back without an allow list', panelOnly, w(false, false), true, 'apply'],
    ['panel back with an allow list', allowed, w(false, false), true, 'confirmUnpublish'],
    ['keep the panel public, drop the proxy', both, w(true, false), true, 'apply'],
    ['panel on a LAN address counts as public', gatewayConfig({ panelHost: '10.0.0.5' }), w(true, false), false, 'apply'],
    ['panel on LOCALHOST counts as private', gatewayConfig({ panelHost: 'LOCALHOST' }), w(true, false), true, 'confirmPublish'],
  ])('%s', (_name, cfg, wanted, pending, step) => {
    expect(pendingChange(cfg, wanted)).toBe(pending);
    expect(applyStep(cfg, wanted)).toBe(step);
  });

  test('what the card and the panel button say', () => {
    expect(exposureNow(null)).toEqual({ panel: false, proxy: false });
    expect(panelLine(null)).toBe('Hiện: chỉ truy cập qua SSH tunnel.');
    expect(panelLine(loopback)).toBe('Hiện: chỉ truy cập qua SSH tunnel.');
    expect(panelLine(panelOnly)).toBe('Hiện: đang công khai tại 203.0.113.7.');
    expect(panelLine(both)).toBe('Hiện: đang công khai.');
    expect(panelButtonLabel(null)).toBe('Mở bảng điều khiển (qua SSH tunnel) ↗');
    expect(panelButtonLabel(panelOnly)).toBe('Mở bảng điều khiển (IP công khai) ↗');
  });
});

test('uninstall button label follows the data box', () => {
  expect(uninstallLabel(false)).toBe('Gỡ cài đặt');
  expect(uninstallLabel(true)).toBe('Gỡ + xóa dữ liệu');
});
