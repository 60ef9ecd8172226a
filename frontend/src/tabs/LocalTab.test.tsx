import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { GatewayConfig, ResourceProgress, Status } from '../types';
import { DEFAULT_GATEWAY_CONFIG } from '../test-fixtures';
import { LocalTab } from './LocalTab';

const gw: GatewayConfig = DEFAULT_GATEWAY_CONFIG;
const stopped: Status = {
  state: 'stopped',
  running: false,
  mihomoOK: false,
  appVersion: '',
  mihomoVersion: '',
  panelURL: 'https://127.0.0.1:8443',
  dataDir: '/data',
  binaryPath: '/bin/kestrava.exe',
  binaryFound: false,
  message: '',
};
const running: Status = {
  ...stopped,
  state: 'running',
  running: true,
  mihomoOK: true,
  appVersion: '1.4.2',
  mihomoVersion: 'v1.19.0',
  binaryFound: true,
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// A fake shell: bound methods as mocks and an event runtime the test can fire.
function shell(overrides: Record<string, (...a: never[]) => unknown> = {}) {
  let status = stopped;
  const listeners = new Map<string, (d: unknown) => void>();
  const App = {
    GetStatus: vi.fn(async () => status),
    GetConfig: vi.fn(async () => ({
      binaryPath: status.binaryPath,
      binaryFound: status.binaryFound,
      mihomoFound: status.binaryFound,
      dataDir: '/data',
      binDir: '/bin',
      configDir: '/cfg',
      installDir: '/inst',
      panelURL: status.panelURL,
    })),
    CheckUpdate: vi.fn(async () => ({
      currentVersion: status.appVersion,
      latestVersion: '1.4.2',
      updateAvailable: false,
      releaseNotes: '',
      error: '',
    })),
    GetLANAddresses: vi.fn(async () => []),
    GetGatewayConfig: vi.fn(async () => gw),
    ...overrides,
  } as Record<string, ReturnType<typeof vi.fn>>;
  globalThis.kestrava = {
    App: App as never,
    runtime: {
      EventsOn: (name, h) => listeners.set(name, h),
      EventsOff: (name) => listeners.delete(name),
    },
  };
  const flash = vi.fn();
  return {
    App,
    flash,
    setStatus: (s: Status) => (status = s),
    emit: (p: Partial<ResourceProgress>) =>
      act(() =>
        listeners.get('resources:progress')?.({
          message: '',
          downloaded: 0,
          total: 0,
          percent: 0,
          ...p,
        }),
      ),
    listening: () => listeners.has('resources:progress'),
    flashed: () => flash.mock.calls.map((c) => c[0]),
  };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const label = () => screen.getByTestId('status').querySelector('.label')!.textContent;

afterEach(() => vi.useRealTimers());

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

test('polls every 3 s while shown and stops, with the progress subscription, when it goes', async () => {
  vi.useFakeTimers();
  const s = shell();
  const view = render(<LocalTab flash={s.flash} />);
  await tick(0);
  expect(s.App.GetStatus).toHaveBeenCalledTimes(1);
  expect(s.listening()).toBe(true);
  await tick(9000);
  expect(s.App.GetStatus).toHaveBeenCalledTimes(4);
  expect(s.App.GetConfig).toHaveBeenCalledTimes(4);

  view.unmount();
  expect(s.listening()).toBe(false);
  await vi.advanceTimersByTimeAsync(9000);
  expect(s.App.GetStatus).toHaveBeenCalledTimes(4);
});

test('a failed refresh keeps the last status on screen', async () => {
  vi.useFakeTimers();
  const s = shell();
  s.setStatus(running);
  render(<LocalTab flash={s.flash} />);
  await tick(0);
  expect(label()).toBe('Đang chạy');
  s.App.GetStatus.mockRejectedValue(new Error('gone'));
  await tick(3000);
  expect(label()).toBe('Đang chạy');
  expect(screen.getByText('Kestrava 1.4.2 · mihomo v1.19.0 · https://127.0.0.1:8443')).toBeTruthy();
  expect(s.flash).not.toHaveBeenCalled();
});

test('a slow status answer that lands after a newer one is dropped', async () => {
  const slow = deferred<Status>();
  const s = shell({ Clean: vi.fn(async () => ({ ok: true, message: 'Đã dọn dẹp: kill kestrava + mihomo.' })) });
  s.App.GetStatus.mockImplementationOnce(() => slow.promise);
  s.setStatus(stopped);
  render(<LocalTab flash={s.flash} />);
  // The first read hangs; the refresh after cleaning answers at once.
  fireEvent.click(button('🧹 Dọn dẹp (buộc dừng tất cả)'));
  await waitFor(() => expect(label()).toBe('Đã dừng'));
  slow.resolve(running);
  await act(async () => {
    await slow.promise;
  });
  expect(label()).toBe('Đã dừng');
});

describe('start', () => {
  test('progress through every phase, then gone after a successful start', async () => {
    const started = deferred<{ ok: boolean; message: string }>();
    const s = shell({ Start: vi.fn(() => started.promise) });
    render(<LocalTab flash={s.flash} />);
    await screen.findByTestId('missing-engine');
    const start = button('Khởi động');
    fireEvent.click(start);
    await waitFor(() => expect(start.disabled).toBe(true));
    expect(button('Khởi động lại').disabled).toBe(true);
    expect(button('🧹 Dọn dẹp (buộc dừng tất cả)').disabled).toBe(true);

    s.emit({ phase: 'download', message: 'Đang tải Kestrava…', total: 2097152 });
    expect(screen.queryByTestId('missing-engine')).toBeNull();
    expect(screen.getByText('Đang tải mihomo')).toBeTruthy();
    expect(screen.getByText('Đang tải Kestrava… · 0.0 MB / 2.0 MB')).toBeTruthy();
    s.emit({ phase: 'download', message: 'Đang tải…', downloaded: 1048576, total: 2097152, percent: 50 });
    expect(screen.getByText('50%')).toBeTruthy();
    const bar = screen.getByRole('progressbar').firstElementChild as HTMLElement;
    expect(bar.style.width).toBe('50%');
    s.emit({ phase: 'verify', message: 'Đang kiểm tra tính toàn vẹn…', percent: 100 });
    s.emit({ phase: 'extract', message: 'Đang giải nén…', percent: 100 });
    // The same bar element all along, so its width eases instead of jumping.
    expect(screen.getByRole('progressbar').firstElementChild).toBe(bar);
    expect(bar.style.width).toBe('100%');
    s.emit({ phase: 'done', message: 'Đã tải xong tài nguyên.', percent: 100 });
    expect(screen.queryByTestId('progress')).toBeNull();

    s.setStatus(running);
    started.resolve({ ok: true, message: 'Đã khởi động dịch vụ.' });
    await waitFor(() => expect(label()).toBe('Đang chạy'));
    expect(s.flashed()).toEqual(['Đã khởi động dịch vụ.']);
    expect(button('Khởi động').disabled).toBe(true);
    expect(button('Dừng').disabled).toBe(false);
    expect(screen.queryByTestId('progress')).toBeNull();
  });

  test('a failed download keeps the red card after the start returns, until the next start', async () => {
    const digest = 'SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.';
    const Start = vi.fn(async () => {
      s.emit({ phase: 'download', message: 'Đang tải Kestrava…' });
      s.emit({ phase: 'error', message: digest });
      return { ok: false, message: digest };
    });
    const s = shell({ Start });
    render(<LocalTab flash={s.flash} />);
    await screen.findByTestId('missing-engine');
    fireEvent.click(button('Khởi động'));
    await waitFor(() => expect(s.flashed()).toEqual([digest]));
    await waitFor(() => expect(button('Khởi động').disabled).toBe(false));
    const card = screen.getByTestId('progress');
    expect(card.className).toContain('danger-zone');
    expect(card.textContent).toBe('Không thể tải mihomo' + digest);
    expect(screen.queryByRole('progressbar')).toBeNull();

    // The next start clears it at once.
    Start.mockImplementation(() => new Promise(() => {}));
    fireEvent.click(button('Khởi động'));
    await waitFor(() => expect(screen.queryByTestId('progress')).toBeNull());
  });

  test('a rejected call is flashed after "Lỗi: " and frees the buttons', async () => {
    const s = shell({ Stop: vi.fn(() => Promise.reject('hỏng')) });
    s.setStatus(running);
    render(<LocalTab flash={s.flash} />);
    await waitFor(() => expect(button('Dừng').disabled).toBe(false));
    fireEvent.click(button('Dừng'));
    await waitFor(() => expect(s.flashed()).toEqual(['Lỗi: hỏng']));
    await waitFor(() => expect(button('Dừng').disabled).toBe(false));
  });
});

describe('LAN switch', () => {
  test('on: flashes, ticks the box, reloads the card and the addresses', async () => {
    const on = { ...gw, panelHost: '10.1.2.3', proxyHost: '10.1.2.3', connectHost: '10.1.2.3', lanPublic: true };
    const GetGatewayConfig = vi.fn(async () => gw);
    const s = shell({
      GetGatewayConfig,
      GetLANAddresses: vi.fn(async () => [{ ip: '10.1.2.3', iface: 'eth0', label: '10.1.2.3 (eth0)', private: true }]),
      SetLANShare: vi.fn(async () => {
        GetGatewayConfig.mockResolvedValue(on);
        return { ok: true, message: 'Đã bật chia sẻ', ip: '10.1.2.3', config: on };
      }),
    });
    render(<LocalTab flash={s.flash} />);
    await screen.findByText(/Tự lấy IP nội bộ của máy \(10\.1\.2\.3\)/);
    expect(screen.getByRole('button', { name: '10.1.2.3 (eth0)' })).toBeTruthy();
    const box = screen.getByRole('checkbox', { name: /Chia sẻ trong mạng LAN/ }) as HTMLInputElement;
    fireEvent.click(box);
    await waitFor(() => expect(box.checked).toBe(true));
    expect(s.App.SetLANShare).toHaveBeenCalledWith(true);
    expect(s.flashed()).toEqual(['Đã bật chia sẻ']);
    expect(screen.getByText(/đang dùng IP nội bộ 10\.1\.2\.3 —/)).toBeTruthy();
    // The card reloaded the configuration that the switch wrote.
    await waitFor(() =>
      expect((screen.getByLabelText('Host bảng điều khiển') as HTMLInputElement).value).toBe('10.1.2.3'),
    );
    expect(s.App.GetLANAddresses).toHaveBeenCalledTimes(2);
  });

  test('a refused switch flashes the message and leaves the box as it was', async () => {
    const refused = 'Không tìm thấy địa chỉ IP nội bộ (LAN) trên máy này.';
    const s = shell({ SetLANShare: vi.fn(async () => ({ ok: false, message: refused, ip: '', config: gw })) });
    render(<LocalTab flash={s.flash} />);
    const box = screen.getByRole('checkbox', { name: /Chia sẻ trong mạng LAN/ }) as HTMLInputElement;
    await screen.findByLabelText('Host bảng điều khiển');
    fireEvent.click(box);
    await waitFor(() => expect(s.flashed()).toEqual([refused]));
    await waitFor(() => expect(box.disabled).toBe(false));
    expect(box.checked).toBe(false);
    expect(s.App.GetLANAddresses).toHaveBeenCalledTimes(1);
  });
});

test('initial password: not yet, then the admin login with a copy link', async () => {
  const GetInitialPassword = vi.fn(async () => ({ available: false, username: '', password: '' }));
  const s = shell({ GetInitialPassword });
  const writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  render(<LocalTab flash={s.flash} />);
  fireEvent.click(button('Xem'));
  await screen.findByText('Chưa có — mật khẩu được tạo sau lần khởi động đầu tiên của dịch vụ.');
  GetInitialPassword.mockResolvedValue({ available: true, username: 'admin', password: 'pw-1' });
  fireEvent.click(button('Xem'));
  await screen.findByText('admin / pw-1');
  fireEvent.click(button('Sao chép'));
  await waitFor(() => expect(s.flashed()).toEqual(['Đã sao chép.']));
  expect(writeText).toHaveBeenCalledWith('pw-1');
});

test('tools: the port rows, and cleaning forgets them', async () => {
  const s = shell({
    CheckPorts: vi.fn(async () => ({
      ports: [
        { port: 8443, name: 'Panel (HTTPS)', listening: true },
        { port: 9090, name: 'mihomo API', listening: false },
        { port: 7890, name: 'mihomo proxy', listening: false },
      ],
      pid: 0,
    })),
    Clean: vi.fn(async () => ({ ok: true, message: 'Đã dọn dẹp: kill kestrava + mihomo.' })),
  });
  render(<LocalTab flash={s.flash} />);
  fireEvent.click(button('🔌 Kiểm tra cổng'));
  const list = await screen.findByTestId('ports');
  expect([...list.querySelectorAll('.portrow')].map((r) => r.textContent)).toEqual([
    '8443Panel (HTTPS)đang nghe',
    '9090mihomo APItrống',
    '7890mihomo proxytrống',
  ]);
  expect(list.querySelectorAll('.pdot.on')).toHaveLength(1);
  expect(screen.getByText('Process ID: không có')).toBeTruthy();
  fireEvent.click(button('🧹 Dọn dẹp (buộc dừng tất cả)'));
  expect(screen.queryByTestId('ports')).toBeNull();
  await waitFor(() => expect(s.flashed()).toEqual(['Đã dọn dẹp: kill kestrava + mihomo.']));
});

describe('settings and updates', () => {
  test('the banner when a newer release exists; the manual check says what it found', async () => {
    const s = shell({ OpenPanel: vi.fn(async () => null) });
    s.setStatus(running);
    s.App.CheckUpdate.mockResolvedValue({
      currentVersion: '1.4.2',
      latestVersion: '1.5.0',
      updateAvailable: true,
      releaseNotes: '',
      error: '',
    });
    render(<LocalTab flash={s.flash} />);
    const banner = await screen.findByTestId('update-banner');
    expect(banner.firstElementChild!.textContent).toBe('Có bản cập nhật 1.5.0 (đang dùng 1.4.2).');
    fireEvent.click(button('Mở bảng điều khiển để cập nhật'));
    await waitFor(() => expect(s.App.OpenPanel).toHaveBeenCalled());

    fireEvent.click(button('Cài đặt'));
    fireEvent.click(await screen.findByRole('button', { name: 'Kiểm tra cập nhật' }));
    await waitFor(() => expect(s.flashed()).toEqual(['Có bản mới: 1.5.0']));
    s.App.CheckUpdate.mockRejectedValue(new Error('mất kết nối'));
    fireEvent.click(button('Kiểm tra cập nhật'));
    await waitFor(() => expect(s.flashed()).toContain('Lỗi cập nhật: mất kết nối'));
  });

  test('choosing the engine path: a cancelled dialog does nothing, a chosen one refreshes', async () => {
    const PickBinary = vi.fn(async () => '');
    const s = shell({ PickBinary });
    render(<LocalTab flash={s.flash} />);
    // The missing-engine banner's button opens the card.
    fireEvent.click(within(await screen.findByTestId('missing-engine')).getByRole('button'));
    const card = await screen.findByTestId('settings');
    expect(card.textContent).toContain('Cảnh báo: không tìm thấy mihomo.exe trong cùng thư mục với kestrava.exe.');
    fireEvent.click(button('Chọn…'));
    await waitFor(() => expect(PickBinary).toHaveBeenCalledTimes(1));
    const reads = s.App.GetStatus.mock.calls.length;
    expect(s.flash).not.toHaveBeenCalled();

    PickBinary.mockResolvedValue('/opt/k/kestrava.exe');
    s.setStatus({ ...stopped, binaryPath: '/opt/k/kestrava.exe', binaryFound: true });
    fireEvent.click(button('Chọn…'));
    await waitFor(() => expect(s.flashed()).toEqual(['Đã đặt đường dẫn.']));
    await waitFor(() => expect(card.textContent).toContain('Đã tìm thấy mihomo.exe trong cùng thư mục.'));
    expect(s.App.GetStatus.mock.calls.length).toBeGreaterThan(reads);
    expect(card.querySelector('.path')!.textContent).toBe('/opt/k/kestrava.exe');
    fireEvent.click(button('Đóng'));
    expect(screen.queryByTestId('settings')).toBeNull();
  });
});
