import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, test, vi } from 'vitest';
import { gatewayConfig } from '../test-fixtures';
import type { GatewayConfig, RemoteStatus, SSHConn } from '../types';
import { RemoteTab } from './RemoteTab';

const FP = 'SHA256:Xx6mQ0n3lR0b0Vq1m2pYx1oZ2vA9gT4cQ8rK7sL5wE0';
const CONN: SSHConn = {
  connected: true,
  host: '10.9.8.7',
  port: 22,
  user: 'root',
  fingerprint: FP,
  auth: 'password',
};
const NOT_CONNECTED: SSHConn = {
  connected: false,
  host: '',
  port: 0,
  user: '',
  fingerprint: '',
  auth: '',
};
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
const ok = (message: string, output = '') => ({ ok: true, message, output });
const refused = (message: string, output = '') => ({ ok: false, message, output });
// The connect flow's two stops, as the back end answers them.
const needsTrust = (fp: string) => ({ ...refused('NEEDS_TRUST', fp), kind: 'needsTrust' });
const needsPasswordChange = () => ({
  ...refused('NEEDS_PASSWORD_CHANGE'),
  kind: 'needsPasswordChange',
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A fake shell: every bound method the tab uses as a mock, with a server whose status and
// configuration the test sets.
function shell(overrides: Record<string, (...a: never[]) => unknown> = {}) {
  const world = {
    conn: NOT_CONNECTED,
    status: running,
    config: gatewayConfig() as GatewayConfig,
  };
  const App = {
    SSHStatus: vi.fn(async () => world.conn),
    SSHSavedCreds: vi.fn(async () => ({ host: '', port: 0, user: '', remembered: false })),
    GetExposePrefs: vi.fn(async () => ({ panelPublic: true, proxyPublic: true })),
    SetExposePrefs: vi.fn(async () => null),
    RemoteStatus: vi.fn(async () => world.status),
    RemoteGetConfig: vi.fn(async () => ({ ok: true, message: '', config: world.config })),
    SSHConnect: vi.fn(async () => {
      world.conn = CONN;
      return ok('Đã kết nối root@10.9.8.7', FP);
    }),
    SSHDisconnect: vi.fn(async () => {
      world.conn = NOT_CONNECTED;
      return ok('Đã ngắt kết nối.');
    }),
    ...overrides,
  } as Record<string, ReturnType<typeof vi.fn>>;
  globalThis.kestrava = { App: App as never };
  const flash = vi.fn();
  return { App, flash, world, flashed: () => flash.mock.calls.map((c) => c[0]) };
}

type Shell = ReturnType<typeof shell>;

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.input(input(label), { target: { value } });
const statusLabel = () => screen.getByTestId('status').querySelector('.label')!.textContent;

// Opens the tab on a server that is already connected and waits for its first status.
async function openConnected(s: Shell, status: RemoteStatus = running) {
  s.world.conn = CONN;
  s.world.status = status;
  render(<RemoteTab flash={s.flash} />);
  await screen.findByTestId('connbar');
  await waitFor(() => expect(statusLabel()).not.toBe('Đang kiểm tra…'));
}

describe('connecting', () => {
  test('first connection: trust card without a flash, "Hủy" back to the form, then trust repeats the same connect', async () => {
    const s = shell({
      SSHTrust: vi.fn(async () => ok('Đã tin cậy máy chủ.')),
    });
    let trusted = false;
    s.App.SSHConnect.mockImplementation(async () => {
      if (!trusted) return needsTrust(FP);
      s.world.conn = CONN;
      return ok('Đã kết nối kadmin@10.9.8.7', FP);
    });
    s.App.SSHTrust.mockImplementation(async () => {
      trusted = true;
      return ok('Đã tin cậy máy chủ.');
    });
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', '10.9.8.7');
    type('Cổng SSH', '');
    type('Tài khoản', 'kadmin');
    type('Mật khẩu SSH', 'pw 1');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Ghi nhớ trên máy này (được mã hóa an toàn)' }));
    fireEvent.click(button('Kết nối'));

    const card = await screen.findByTestId('trust-card');
    expect(within(card).getByTestId('fingerprint').textContent).toBe(FP);
    expect(card.querySelector('p')!.textContent).toContain('Đây là lần đầu kết nối tới 10.9.8.7:22. Hãy');
    expect(s.flash).not.toHaveBeenCalled();
    expect(s.App.SSHConnect).toHaveBeenCalledWith('10.9.8.7', 22, 'kadmin', 'pw 1', true);

    fireEvent.click(button('Hủy'));
    expect(input('Mật khẩu SSH').value).toBe('pw 1');
    expect(input('Tài khoản').value).toBe('kadmin');
    // Trusting now has nothing to repeat.
    expect(s.App.SSHTrust).not.toHaveBeenCalled();

    type('Cổng SSH', '22');
    fireEvent.click(button('Kết nối'));
    await screen.findByTestId('trust-card');
    fireEvent.click(button('Tin cậy & kết nối'));
    await screen.findByTestId('connbar');
    expect(s.App.SSHConnect).toHaveBeenCalledTimes(3);
    expect(s.App.SSHConnect.mock.calls[2]).toEqual(['10.9.8.7', 22, 'kadmin', 'pw 1', true]);
    // The trust's own success is not flashed; the connect's message is.
    expect(s.flashed()).toEqual(['Đã kết nối kadmin@10.9.8.7']);
    await waitFor(() => expect(statusLabel()).toBe('Đang chạy'));
    expect(screen.getByTestId('connbar').textContent).toContain('root@10.9.8.7 :22');
  });

  test('trust refused by the back end: flashed, the connect is not repeated, the form is back', async () => {
    const s = shell({
      SSHTrust: vi.fn(async () => refused('Không có máy chủ nào đang chờ xác nhận.')),
    });
    s.App.SSHConnect.mockResolvedValue(needsTrust(FP));
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', '10.9.8.7');
    type('Mật khẩu SSH', 'pw');
    fireEvent.click(button('Kết nối'));
    fireEvent.click(await screen.findByRole('button', { name: 'Tin cậy & kết nối' }));
    await waitFor(() => expect(s.flashed()).toEqual(['Không có máy chủ nào đang chờ xác nhận.']));
    expect(s.App.SSHConnect).toHaveBeenCalledTimes(1);
    await screen.findByTestId('connect-form');
  });

  test('a refused connect keeps the form as typed; a rejected one is flashed after "Lỗi: "', async () => {
    const s = shell();
    s.App.SSHConnect.mockResolvedValueOnce(refused('Kết nối SSH thất bại: sai tài khoản hoặc mật khẩu SSH.'));
    s.App.SSHConnect.mockRejectedValueOnce('Ứng dụng chưa sẵn sàng — vui lòng thử lại.');
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', 'vps.example');
    type('Mật khẩu SSH', 'wrong');
    fireEvent.keyDown(input('Mật khẩu SSH'), { key: 'Enter' });
    await waitFor(() => expect(s.flashed()).toHaveLength(1));
    await waitFor(() => expect(button('Kết nối').disabled).toBe(false));
    expect(input('Mật khẩu SSH').value).toBe('wrong');
    fireEvent.click(button('Kết nối'));
    await waitFor(() =>
      expect(s.flashed()).toEqual([
        'Kết nối SSH thất bại: sai tài khoản hoặc mật khẩu SSH.',
        'Lỗi: Ứng dụng chưa sẵn sàng — vui lòng thử lại.',
      ]),
    );
  });

  test('a double click connects once, and the button stays busy while the call runs', async () => {
    const answer = deferred<ReturnType<typeof ok>>();
    const s = shell({ SSHConnect: vi.fn(() => answer.promise) });
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', '10.9.8.7');
    type('Mật khẩu SSH', 'pw');
    const connect = button('Kết nối');
    // Both clicks land before the page redraws the button disabled.
    act(() => {
      connect.click();
      connect.click();
    });
    fireEvent.keyDown(input('Mật khẩu SSH'), { key: 'Enter' });
    await waitFor(() => expect(connect.disabled).toBe(true));
    expect(connect.className).toContain('busy');
    expect(s.App.SSHConnect).toHaveBeenCalledTimes(1);
    s.world.conn = CONN;
    answer.resolve(ok('Đã kết nối root@10.9.8.7', FP));
    await screen.findByTestId('connbar');
  });

  test('remembered details fill the form; forgetting hides the saved-password road', async () => {
    const s = shell({
      SSHSavedCreds: vi.fn(async () => ({ host: 'vps.example', port: 2222, user: 'ubuntu', remembered: true })),
      SSHForget: vi.fn(async () => ok('Đã xóa thông tin đăng nhập đã lưu.')),
    });
    render(<RemoteTab flash={s.flash} />);
    await screen.findByRole('button', { name: 'Dùng mật khẩu đã lưu' });
    expect([input('Địa chỉ IP / hostname VPS').value, input('Cổng SSH').value, input('Tài khoản').value]).toEqual([
      'vps.example',
      '2222',
      'ubuntu',
    ]);
    const remember = screen.getByRole('checkbox') as HTMLInputElement;
    expect(remember.checked).toBe(true);
    fireEvent.click(button('Xóa thông tin đã lưu'));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Dùng mật khẩu đã lưu' })).toBeNull());
    expect(screen.queryByRole('button', { name: 'Xóa thông tin đã lưu' })).toBeNull();
    expect(remember.checked).toBe(true);
    expect(s.flashed()).toEqual(['Đã xóa thông tin đăng nhập đã lưu.']);
  });
});

describe('forced password change', () => {
  test('after the saved password: short and different entries stay, valid ones close with the no-current message; nothing is sent', async () => {
    const s = shell({
      SSHSavedCreds: vi.fn(async () => ({ host: '10.9.8.7', port: 22, user: 'kexp', remembered: true })),
      SSHConnectSaved: vi.fn(async () => needsPasswordChange()),
      SSHConnectChangePassword: vi.fn(),
    });
    render(<RemoteTab flash={s.flash} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Dùng mật khẩu đã lưu' }));
    const card = await screen.findByTestId('password-change');
    expect(s.flash).not.toHaveBeenCalled();
    expect(card.querySelector('code')!.textContent).toBe('kexp@10.9.8.7');
    expect(document.activeElement).toBe(input('Mật khẩu mới (tối thiểu 8 ký tự)'));

    const attempt = (next: string, repeat: string) => {
      type('Mật khẩu mới (tối thiểu 8 ký tự)', next);
      type('Nhập lại mật khẩu mới', repeat);
      fireEvent.click(button('Đổi mật khẩu & kết nối'));
    };
    attempt('1234567', '1234567');
    attempt('12345678', '1234567x');
    expect(screen.getByTestId('password-change')).toBeTruthy();
    attempt('New-Pass 9', 'New-Pass 9');
    expect(s.flashed()).toEqual([
      'Mật khẩu mới nên có tối thiểu 8 ký tự.',
      'Hai ô mật khẩu mới không khớp.',
      'Không có mật khẩu hiện tại để đổi. Hãy kết nối lại bằng biểu mẫu và nhập mật khẩu.',
    ]);
    expect(screen.queryByTestId('password-change')).toBeNull();
    expect(s.App.SSHConnectChangePassword).not.toHaveBeenCalled();
  });

  test('from the form: the typed password is the current one, and a success clears every password field', async () => {
    const s = shell({
      SSHConnectChangePassword: vi.fn(async () => {
        s.world.conn = { ...CONN, user: 'kexp' };
        return ok('VPS yêu cầu đổi mật khẩu ở lần đăng nhập đầu — Manager đã đặt mật khẩu mới và kết nối kexp@10.9.8.7.', FP);
      }),
    });
    s.App.SSHConnect.mockResolvedValue(needsPasswordChange());
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', '10.9.8.7');
    type('Tài khoản', 'kexp');
    type('Mật khẩu SSH', 'Old-Pass 1');
    fireEvent.click(button('Kết nối'));
    await screen.findByTestId('password-change');
    type('Mật khẩu mới (tối thiểu 8 ký tự)', 'New-Pass 9');
    type('Nhập lại mật khẩu mới', 'New-Pass 9');
    fireEvent.keyDown(input('Nhập lại mật khẩu mới'), { key: 'Enter' });
    await screen.findByTestId('connbar');
    expect(s.App.SSHConnectChangePassword).toHaveBeenCalledWith('10.9.8.7', 22, 'kexp', 'Old-Pass 1', 'New-Pass 9', false);

    fireEvent.click(button('Ngắt kết nối'));
    await screen.findByTestId('connect-form');
    expect(input('Mật khẩu SSH').value).toBe('');
    expect(input('Tài khoản').value).toBe('kexp');
  });
});

describe('connected', () => {
  test('a tab shown while connected finds the session and reads the status once', async () => {
    const s = shell();
    await openConnected(s);
    expect(s.App.RemoteStatus).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('connbar').querySelector('.fp')!.getAttribute('title')).toBe(FP);
  });

  test('an account without rights: red banner, every administrative button off, reading still works', async () => {
    const s = shell();
    await openConnected(s, { ...running, isRoot: false, privileged: false, privMethod: '' });
    const banner = screen.getByTestId('banner');
    expect(banner.className).toBe('banner err');
    expect(banner.textContent).toBe(
      'Tài khoản root không có quyền quản trị (không phải root và không dùng được sudo). Cài đặt/điều khiển dịch vụ cần quyền này — hãy đăng nhập bằng tài khoản có sudo (đa số VPS: tài khoản mặc định như ubuntu có sẵn), hoặc bằng root.',
    );
    await screen.findByText('Cần quyền root/sudo để thay đổi cấu hình dịch vụ trên VPS.');
    expect(input('Host bảng điều khiển').disabled).toBe(true);
    for (const name of ['Khởi động', 'Dừng', 'Khởi động lại', '⬆ Cập nhật lên bản mới nhất', 'Đặt lại mật khẩu…', 'Gỡ cài đặt khỏi VPS…', 'Áp dụng', 'Lưu cấu hình']) {
      expect(button(name).disabled, name).toBe(true);
    }
    for (const name of ['Lấy mật khẩu', '📄 Xem nhật ký dịch vụ', '🔄 Xem nhật ký cập nhật', /Mở bảng điều khiển/]) {
      expect(button(name).disabled, String(name)).toBe(false);
    }
  });

  test('sudo: the plain banner names the method; not installed: only the install button', async () => {
    const s = shell({ RemoteInstall: vi.fn(async () => ok('Đã cài đặt/cập nhật Kestrava trên VPS.', 'log')) });
    await openConnected(s, { ...running, isRoot: false, privMethod: 'sudo (mật khẩu)', installed: false, active: false, version: '', panelActive: false });
    expect(screen.getByTestId('banner').className).toBe('banner');
    expect(screen.getByTestId('banner').textContent).toBe(
      'Tài khoản root không phải root — các thao tác quản trị sẽ chạy qua sudo (mật khẩu).',
    );
    expect(statusLabel()).toBe('Chưa cài đặt');
    expect(screen.queryByTestId('exposure')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Khởi động' })).toBeNull();

    s.world.status = { ...running, isRoot: false, privMethod: 'sudo (mật khẩu)' };
    fireEvent.click(button('⬇ Cài đặt Kestrava lên VPS'));
    await waitFor(() => expect(statusLabel()).toBe('Đang chạy'));
    expect(s.flashed()).toEqual(['Đã cài đặt/cập nhật Kestrava trên VPS.']);
    expect(screen.queryByRole('button', { name: '⬇ Cài đặt Kestrava lên VPS' })).toBeNull();
  });

  test('installed and stopped: warning colour, start but no stop; start refreshes the status', async () => {
    const s = shell({
      RemoteStart: vi.fn(async () => {
        s.world.status = running;
        return ok('Đã khởi động dịch vụ trên VPS.');
      }),
    });
    await openConnected(s, { ...running, active: false, panelActive: false });
    expect(statusLabel()).toBe('Đã cài · chưa chạy');
    expect(screen.getByTestId('status').className).toBe('status warn');
    expect(button('Dừng').disabled).toBe(true);
    act(() => {
      button('Khởi động').click();
      button('Khởi động').click();
    });
    await waitFor(() => expect(statusLabel()).toBe('Đang chạy'));
    expect(s.App.RemoteStart).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('status').className).toBe('status ok');
    expect(button('Dừng').disabled).toBe(false);
  });

  test('a failed action flashes its message and does not refresh', async () => {
    const s = shell({ RemoteRestart: vi.fn(async () => refused('systemctl restart thất bại: exit 1', 'boom')) });
    await openConnected(s);
    fireEvent.click(button('Khởi động lại'));
    await waitFor(() => expect(s.flashed()).toEqual(['systemctl restart thất bại: exit 1']));
    expect(s.App.RemoteStatus).toHaveBeenCalledTimes(1);
  });

  test('a slow status answer overtaken by a newer one is dropped; a late one after disconnect too', async () => {
    const s = shell({ RemoteStop: vi.fn(async () => ok('Đã dừng dịch vụ trên VPS.')) });
    await openConnected(s);
    const slow = deferred<RemoteStatus>();
    s.App.RemoteStatus.mockImplementationOnce(() => slow.promise);
    fireEvent.click(button('Làm mới'));
    // The stop's refresh answers at once with the newer state.
    s.world.status = { ...running, active: false, panelActive: false };
    fireEvent.click(button('Dừng'));
    await waitFor(() => expect(statusLabel()).toBe('Đã cài · chưa chạy'));
    await act(async () => slow.resolve(running));
    expect(statusLabel()).toBe('Đã cài · chưa chạy');

    const late = deferred<RemoteStatus>();
    s.App.RemoteStatus.mockImplementationOnce(() => late.promise);
    await waitFor(() => expect(button('Làm mới').disabled).toBe(false));
    fireEvent.click(button('Làm mới'));
    await waitFor(() => expect(s.App.RemoteStatus).toHaveBeenCalledTimes(4));
    fireEvent.click(button('Ngắt kết nối'));
    await screen.findByTestId('connect-form');
    await act(async () => late.reject(new Error('ssh: closed')));
    expect(s.flashed()).toEqual(['Đã dừng dịch vụ trên VPS.', 'Đã ngắt kết nối.']);
  });

  test('admin password: read, copy, and reset only after its confirmation', async () => {
    const s = shell({
      RemoteGetPassword: vi.fn(async () => ({ available: true, username: 'admin', password: 'old-pw', message: '' })),
      RemoteResetPassword: vi.fn(async () => ({ available: true, username: 'admin', password: 'new-pw', message: 'Đã đặt lại mật khẩu quản trị.' })),
    });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await openConnected(s);
    const card = screen.getByTestId('admin-password');
    fireEvent.click(button('Lấy mật khẩu'));
    await within(card).findByText('admin / old-pw');
    expect(s.flash).not.toHaveBeenCalled();
    fireEvent.click(within(card).getByRole('button', { name: 'Sao chép' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('old-pw'));

    fireEvent.click(button('Đặt lại mật khẩu…'));
    expect(card.textContent).toContain('Mật khẩu mới sẽ được tạo ngẫu nhiên. Dịch vụ sẽ được dừng và khởi động lại. Tiếp tục?');
    fireEvent.click(within(card).getByRole('button', { name: 'Hủy' }));
    expect(s.App.RemoteResetPassword).not.toHaveBeenCalled();
    fireEvent.click(button('Đặt lại mật khẩu…'));
    fireEvent.click(button('Đặt lại'));
    await within(card).findByText('admin / new-pw');
    expect(s.flashed()).toEqual(['Đã sao chép.', 'Đã đặt lại mật khẩu quản trị.']);
    expect(s.App.RemoteResetPassword).toHaveBeenCalledTimes(1);
  });

  test('logs go to the log box, not the toast; a rejected read shows there too', async () => {
    const s = shell({
      RemoteLogs: vi.fn(async () => ok('Log dịch vụ (mới nhất)', 'line 1\nline 2')),
      RemoteUpdaterLog: vi.fn(async () => ok('Log cập nhật', '')),
      RemoteUpdate: vi.fn(async () => ok('Đã gửi yêu cầu cập nhật.')),
    });
    await openConnected(s);
    fireEvent.click(button('📄 Xem nhật ký dịch vụ'));
    await waitFor(() => expect(screen.getByTestId('logbox').textContent).toBe('line 1\nline 2'));
    expect(s.App.RemoteLogs).toHaveBeenCalledWith(100);
    fireEvent.click(button('🔄 Xem nhật ký cập nhật'));
    await waitFor(() => expect(screen.getByTestId('logbox').textContent).toBe('Log cập nhật'));
    s.App.RemoteLogs.mockRejectedValue('mất kết nối');
    fireEvent.click(button('📄 Xem nhật ký dịch vụ'));
    await waitFor(() => expect(screen.getByTestId('logbox').textContent).toBe('Lỗi: mất kết nối'));
    expect(s.flash).not.toHaveBeenCalled();

    fireEvent.click(button('⬆ Cập nhật lên bản mới nhất'));
    await waitFor(() => expect(s.flashed()).toEqual(['Đã gửi yêu cầu cập nhật.']));
    expect(s.App.RemoteUpdate).toHaveBeenCalledWith('');
    expect(s.App.RemoteStatus).toHaveBeenCalledTimes(2);
  });

  test('uninstall: the data box renames the button and is passed on; it keeps its state between openings', async () => {
    const s = shell({
      RemoteUninstall: vi.fn(async () => {
        s.world.status = { ...running, installed: false, active: false, version: '', panelActive: false };
        return ok('Đã gỡ cài đặt và xóa toàn bộ dữ liệu trên VPS.');
      }),
    });
    await openConnected(s);
    const zone = screen.getByTestId('danger');
    fireEvent.click(button('Gỡ cài đặt khỏi VPS…'));
    expect(within(zone).getByRole('button', { name: 'Gỡ cài đặt' })).toBeTruthy();
    fireEvent.click(within(zone).getByRole('checkbox'));
    fireEvent.click(within(zone).getByRole('button', { name: 'Hủy' }));
    fireEvent.click(button('Gỡ cài đặt khỏi VPS…'));
    expect((within(zone).getByRole('checkbox') as HTMLInputElement).checked).toBe(true);
    fireEvent.click(within(zone).getByRole('button', { name: 'Gỡ + xóa dữ liệu' }));
    await waitFor(() => expect(statusLabel()).toBe('Chưa cài đặt'));
    expect(s.App.RemoteUninstall).toHaveBeenCalledWith(true);
    expect(screen.getByRole('button', { name: '⬇ Cài đặt Kestrava lên VPS' })).toBeTruthy();
  });

  test('disconnect drops what the server showed and brings the form back as it was', async () => {
    const s = shell({
      SSHSavedCreds: vi.fn(async () => ({ host: '10.9.8.7', port: 22, user: 'root', remembered: false })),
      RemoteLogs: vi.fn(async () => ok('Log dịch vụ (mới nhất)', 'journal')),
    });
    await openConnected(s);
    fireEvent.click(button('📄 Xem nhật ký dịch vụ'));
    await screen.findByTestId('logbox');
    fireEvent.click(button('Ngắt kết nối'));
    await screen.findByTestId('connect-form');
    expect(input('Địa chỉ IP / hostname VPS').value).toBe('10.9.8.7');
    expect(s.flashed()).toEqual(['Đã ngắt kết nối.']);

    // Connecting again shows a fresh screen: no log, a new status read.
    type('Mật khẩu SSH', 'pw');
    fireEvent.click(button('Kết nối'));
    await screen.findByTestId('connbar');
    await waitFor(() => expect(s.App.RemoteStatus).toHaveBeenCalledTimes(2));
    expect(screen.queryByTestId('logbox')).toBeNull();
  });
});

describe('exposure', () => {
  const loopback = gatewayConfig({ panelHost: '127.0.0.1', proxyHost: '127.0.0.1' });
  const published = gatewayConfig({ panelHost: '0.0.0.0', proxyHost: '0.0.0.0', connectHost: '203.0.113.7' });

  async function openWith(s: Shell, config: GatewayConfig) {
    s.world.config = config;
    await openConnected(s);
    await screen.findByLabelText('Host bảng điều khiển');
  }
  const box = (name: RegExp) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
  const panelBox = () => box(/Công khai bảng điều khiển/);
  const proxyBox = () => box(/Công khai cổng proxy/);

  test('a loopback server with both saved as public: ticked boxes, the pending note, the publish confirmation, then one exposure call', async () => {
    const s = shell({
      RemoteSetExposure: vi.fn(async () => {
        s.world.config = published;
        return { ok: true, message: 'Đã public bảng điều khiển + proxy', enabled: true, publicIP: '203.0.113.7', panelPort: 8443, url: 'https://203.0.113.7:8443' };
      }),
    });
    await openWith(s, loopback);
    // One read serves both the exposure card and the configuration card.
    expect(s.App.RemoteGetConfig).toHaveBeenCalledTimes(1);
    expect([panelBox().checked, proxyBox().checked]).toEqual([true, true]);
    expect(screen.getByTestId('pending').textContent).toBe('Có thay đổi chưa áp dụng lên VPS — bấm “Áp dụng”.');
    expect(screen.getByTestId('exposure').textContent).toContain('Hiện: chỉ truy cập qua SSH tunnel.');
    expect(button('Mở bảng điều khiển (qua SSH tunnel) ↗')).toBeTruthy();

    // An edit in the configuration card is dropped when the exposure changes.
    type('Host bảng điều khiển', '10.0.0.1');
    fireEvent.click(button('Áp dụng'));
    const confirm = screen.getByTestId('confirm-publish');
    expect(s.App.RemoteSetExposure).not.toHaveBeenCalled();
    const publish = within(confirm).getByRole('button', { name: 'Công khai' });
    act(() => {
      publish.click();
      publish.click();
    });
    await waitFor(() => expect(screen.queryByTestId('pending')).toBeNull());
    await waitFor(() => expect(input('Host bảng điều khiển').value).toBe('0.0.0.0'));
    expect(s.App.RemoteSetExposure).toHaveBeenCalledTimes(1);
    expect(s.App.RemoteSetExposure).toHaveBeenCalledWith(true, true);
    expect(s.App.SetExposePrefs).toHaveBeenCalledWith(true, true);
    expect(s.flashed()).toEqual(['Đã public bảng điều khiển + proxy']);
    expect(s.App.RemoteGetConfig).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('exposure').textContent).toContain('Hiện: đang công khai tại 203.0.113.7.');
    expect(screen.queryByTestId('confirm-publish')).toBeNull();
  });

  test('taking back a panel with an allow list asks and shows the list; without one it applies at once', async () => {
    const allowed = { ...published, panelAllowCIDR: '1.2.3.4/32' };
    const s = shell({
      RemoteSetExposure: vi.fn(async () => ({ ok: true, message: 'Đã tắt public', enabled: false, publicIP: '', panelPort: 8443, url: '' })),
      GetExposePrefs: vi.fn(async () => ({ panelPublic: true, proxyPublic: true })),
    });
    await openWith(s, allowed);
    fireEvent.click(panelBox());
    await waitFor(() => expect(s.App.SetExposePrefs).toHaveBeenLastCalledWith(false, true));
    fireEvent.click(button('Áp dụng'));
    const confirm = screen.getByTestId('confirm-unpublish');
    expect(confirm.querySelector('.small')!.textContent).toBe(
      'Tắt công khai bảng điều khiển sẽ đưa bảng điều khiển về chế độ chỉ truy cập qua SSH tunnel và xóa whitelist IP khỏi cấu hình (1.2.3.4/32) khỏi cấu hình. Tiếp tục?',
    );
    expect(confirm.querySelector('code')!.textContent).toBe('1.2.3.4/32');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Hủy' }));
    expect(screen.queryByTestId('confirm-unpublish')).toBeNull();
    expect(s.App.RemoteSetExposure).not.toHaveBeenCalled();
    fireEvent.click(button('Áp dụng'));
    fireEvent.click(within(screen.getByTestId('confirm-unpublish')).getByRole('button', { name: 'Áp dụng' }));
    await waitFor(() => expect(s.App.RemoteSetExposure).toHaveBeenCalledWith(false, true));
    expect(screen.queryByTestId('confirm-unpublish')).toBeNull();
  });

  test.each([
    ['the proxy box alone', 'proxy', [true, false]],
    ['the panel back without an allow list', 'panel', [false, true]],
  ] as const)('%s applies at once', async (_name, which, expected) => {
    const s = shell({
      RemoteSetExposure: vi.fn(async () => ({ ok: false, message: 'Không lấy được IP công khai của VPS (x). Chưa thay đổi phơi bày.', enabled: false, publicIP: '', panelPort: 0, url: '' })),
    });
    await openWith(s, published);
    fireEvent.click(which === 'panel' ? panelBox() : proxyBox());
    fireEvent.click(button('Áp dụng'));
    await waitFor(() => expect(s.App.RemoteSetExposure).toHaveBeenCalledWith(...expected));
    expect(screen.queryByTestId('confirm-publish')).toBeNull();
    expect(screen.queryByTestId('confirm-unpublish')).toBeNull();
    // Refused: flashed, the choice saved anyway, the real state read again with its note.
    await waitFor(() => expect(s.flashed()).toEqual(['Không lấy được IP công khai của VPS (x). Chưa thay đổi phơi bày.']));
    expect(s.App.SetExposePrefs).toHaveBeenLastCalledWith(...expected);
    await waitFor(() => expect(s.App.RemoteGetConfig).toHaveBeenCalledTimes(2));
    expect(screen.getByTestId('pending')).toBeTruthy();
  });

  test('while the exposure call runs the service and panel buttons wait; disconnecting does not', async () => {
    const answer = deferred<unknown>();
    const s = shell({ RemoteSetExposure: vi.fn(() => answer.promise) });
    await openWith(s, published);
    fireEvent.click(proxyBox());
    const apply = button('Áp dụng');
    fireEvent.click(apply);
    await waitFor(() => expect(apply.className).toContain('busy'));
    for (const name of ['Khởi động lại', 'Dừng', 'Mở bảng điều khiển (IP công khai) ↗', 'Áp dụng']) {
      expect(button(name).disabled, name).toBe(true);
    }
    expect(panelBox().disabled).toBe(true);
    expect(button('📄 Xem nhật ký dịch vụ').disabled).toBe(false);
    expect(button('Ngắt kết nối').disabled).toBe(false);
    answer.resolve({ ok: true, message: 'ok', enabled: true, publicIP: '203.0.113.7', panelPort: 8443, url: '' });
    await waitFor(() => expect(button('Khởi động lại').disabled).toBe(false));
  });

  test('one server operation at a time: a configuration save and a password reset never overlap', async () => {
    const saved = deferred<unknown>();
    const reset = deferred<unknown>();
    const s = shell({
      RemoteSetConfig: vi.fn(() => saved.promise),
      RemoteResetPassword: vi.fn(() => reset.promise),
    });
    await openWith(s, published);
    type('Cổng bảng điều khiển', '9443');
    fireEvent.click(button('Lưu cấu hình'));
    await waitFor(() => expect(button('Đặt lại mật khẩu…').disabled).toBe(true));
    for (const name of ['Gỡ cài đặt khỏi VPS…', 'Khởi động lại', 'Áp dụng']) {
      expect(button(name).disabled, name).toBe(true);
    }
    expect(button('📄 Xem nhật ký dịch vụ').disabled).toBe(false);
    saved.resolve(ok('Đã lưu cấu hình và khởi động lại dịch vụ trên VPS.'));
    await waitFor(() => expect(button('Đặt lại mật khẩu…').disabled).toBe(false));

    fireEvent.click(button('Đặt lại mật khẩu…'));
    fireEvent.click(button('Đặt lại'));
    await waitFor(() => expect(button('Lưu cấu hình').disabled).toBe(true));
    type('Cổng bảng điều khiển', '9555');
    fireEvent.click(button('Lưu cấu hình'));
    expect(s.App.RemoteSetConfig).toHaveBeenCalledTimes(1);
    reset.resolve({ available: true, username: 'admin', password: 'pw', message: '' });
    await waitFor(() => expect(button('Lưu cấu hình').disabled).toBe(false));
  }, 20_000);

  test('the panel button opens the public panel when it is public, else the tunnel', async () => {
    const s = shell({
      RemoteOpenPanelPublic: vi.fn(async () => ok('Đã mở panel công khai: https://203.0.113.7:8443 — chấp nhận cảnh báo chứng chỉ tự ký khi trình duyệt hỏi.')),
      RemoteOpenPanel: vi.fn(async () => ok('Đã mở tunnel')),
    });
    await openWith(s, published);
    fireEvent.click(button('Mở bảng điều khiển (IP công khai) ↗'));
    await waitFor(() => expect(s.App.RemoteOpenPanelPublic).toHaveBeenCalledTimes(1));
    expect(s.App.RemoteOpenPanel).not.toHaveBeenCalled();
    await waitFor(() => expect(s.flashed()).toHaveLength(1));
    expect(s.App.RemoteStatus).toHaveBeenCalledTimes(1);
  });

  test('saved choices that arrive after the user ticked a box do not undo the tick', async () => {
    const prefs = deferred<{ panelPublic: boolean; proxyPublic: boolean }>();
    const s = shell({ GetExposePrefs: vi.fn(() => prefs.promise) });
    await openWith(s, loopback);
    fireEvent.click(proxyBox());
    expect(proxyBox().checked).toBe(false);
    await act(async () => prefs.resolve({ panelPublic: true, proxyPublic: true }));
    expect(proxyBox().checked).toBe(false);
  });

  test('a configuration that cannot be read: the card says so and the boxes follow no copy', async () => {
    const s = shell({ RemoteGetConfig: vi.fn(async () => ({ ok: false, message: 'Tài khoản này không có quyền', config: gatewayConfig() })) });
    s.world.conn = CONN;
    render(<RemoteTab flash={s.flash} />);
    await screen.findByText('Không tải được cấu hình: Tài khoản này không có quyền');
    expect(screen.queryByTestId('pending')).toBeNull();
    expect(button('Mở bảng điều khiển (qua SSH tunnel) ↗')).toBeTruthy();
  });
});

describe('backup and restore', () => {
  const saved = (path: string) => ({ ok: true, message: `Đã sao lưu Kestrava trên VPS vào ${path} (4 tệp, 3 KB).`, path, bytes: 3000 });

  test('backup saves where the save dialog says; a cancelled dialog sends nothing', async () => {
    const s = shell({
      PickBackupSave: vi.fn(async () => ''),
      RemoteBackup: vi.fn(async (path: string) => saved(path)),
    });
    await openConnected(s);
    fireEvent.click(button('💾 Sao lưu'));
    await waitFor(() => expect(s.App.PickBackupSave).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(button('💾 Sao lưu').disabled).toBe(false));
    expect(s.App.RemoteBackup).not.toHaveBeenCalled();

    s.App.PickBackupSave.mockResolvedValue('/home/u/vps.tar.gz');
    fireEvent.click(button('💾 Sao lưu'));
    await screen.findByTestId('backup-result');
    expect(s.App.RemoteBackup).toHaveBeenCalledWith('/home/u/vps.tar.gz');
    expect(s.flashed()).toEqual([saved('/home/u/vps.tar.gz').message]);
  });

  test('restore asks first with the chosen file; "Hủy" sends nothing, "Khôi phục" restores and reloads', async () => {
    const s = shell({
      PickBackupOpen: vi.fn(async () => '/home/u/vps.tar.gz'),
      RemoteRestore: vi.fn(async () => ok('Đã khôi phục bản sao lưu lên VPS.', 'cài đặt…')),
    });
    await openConnected(s);
    fireEvent.click(button('📂 Khôi phục…'));
    const confirm = await screen.findByTestId('restore-confirm');
    expect(confirm.textContent).toContain('/home/u/vps.tar.gz');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Hủy' }));
    expect(screen.queryByTestId('restore-confirm')).toBeNull();
    expect(s.App.RemoteRestore).not.toHaveBeenCalled();

    fireEvent.click(button('📂 Khôi phục…'));
    const again = await screen.findByTestId('restore-confirm');
    const statusReads = s.App.RemoteStatus.mock.calls.length;
    const configReads = s.App.RemoteGetConfig.mock.calls.length;
    fireEvent.click(within(again).getByRole('button', { name: 'Khôi phục' }));
    const result = await screen.findByTestId('backup-result');
    expect(s.App.RemoteRestore).toHaveBeenCalledWith('/home/u/vps.tar.gz');
    expect(result.textContent).toContain('cài đặt…');
    expect(s.flashed()).toEqual(['Đã khôi phục bản sao lưu lên VPS.']);
    await waitFor(() => expect(s.App.RemoteStatus.mock.calls.length).toBeGreaterThan(statusReads));
    expect(s.App.RemoteGetConfig.mock.calls.length).toBeGreaterThan(configReads);
  });

  test('a refused restore shows its reason in red; a clean server can restore but not back up', async () => {
    const s = shell({
      PickBackupOpen: vi.fn(async () => '/tmp/x.tar.gz'),
      RemoteRestore: vi.fn(async () => refused('Tệp sao lưu không dùng được: thiếu manifest.json. Chưa thay đổi gì trên VPS.')),
    });
    await openConnected(s, { ...running, installed: false, active: false, panelActive: false });
    expect(button('💾 Sao lưu').disabled).toBe(true);
    fireEvent.click(button('📂 Khôi phục…'));
    fireEvent.click(within(await screen.findByTestId('restore-confirm')).getByRole('button', { name: 'Khôi phục' }));
    const result = await screen.findByTestId('backup-result');
    expect(result.querySelector('.errtext')!.textContent).toContain('Chưa thay đổi gì trên VPS');
  });

  test('without rights neither works', async () => {
    const s = shell();
    await openConnected(s, { ...running, isRoot: false, privileged: false, privMethod: '' });
    expect(button('💾 Sao lưu').disabled).toBe(true);
    expect(button('📂 Khôi phục…').disabled).toBe(true);
  });
});

describe('key login', () => {
  const keyMode = () => fireEvent.click(button('Khóa SSH'));

  test('a key file from the dialog and its passphrase go to SSHConnectKey; success clears the passphrase', async () => {
    const s = shell({
      PickSSHKey: vi.fn(async () => '/home/me/.ssh/id_ed25519'),
      SSHConnectKey: vi.fn(async () => {
        s.world.conn = { ...CONN, auth: 'key' };
        return ok('Đã kết nối root@10.9.8.7', FP);
      }),
    });
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', '10.9.8.7');
    keyMode();
    expect(screen.queryByLabelText('Mật khẩu SSH')).toBeNull();
    // Nothing chosen yet: said, and nothing sent.
    fireEvent.click(button('Kết nối'));
    expect(s.flashed()).toEqual(['Hãy chọn tệp khóa SSH (hoặc dùng SSH agent).']);
    fireEvent.click(button('Chọn tệp…'));
    await waitFor(() => expect(screen.getByTestId('key-path').textContent).toBe('/home/me/.ssh/id_ed25519'));
    type('Passphrase của khóa (nếu có)', 'pass phrase');
    fireEvent.keyDown(input('Passphrase của khóa (nếu có)'), { key: 'Enter' });
    await screen.findByTestId('connbar');
    expect(s.App.SSHConnectKey).toHaveBeenCalledTimes(1);
    expect(s.App.SSHConnectKey).toHaveBeenCalledWith('10.9.8.7', 22, 'root', '/home/me/.ssh/id_ed25519', 'pass phrase', false);
    expect(s.App.SSHConnect).not.toHaveBeenCalled();
    fireEvent.click(button('Ngắt kết nối'));
    await screen.findByTestId('connect-form');
    expect(input('Passphrase của khóa (nếu có)').value).toBe('');
  });

  test('the agent sends no key file and no passphrase; a cancelled dialog keeps the file chosen before', async () => {
    let answer = '/keys/work.pem';
    const s = shell({
      PickSSHKey: vi.fn(async () => answer),
      SSHConnectKey: vi.fn(async () => refused('Kết nối SSH thất bại: Không khóa nào trong SSH agent được VPS chấp nhận cho tài khoản root.')),
    });
    render(<RemoteTab flash={s.flash} />);
    type('Địa chỉ IP / hostname VPS', 'vps.example');
    keyMode();
    fireEvent.click(button('Chọn tệp…'));
    await waitFor(() => expect(screen.getByTestId('key-path').textContent).toBe('/keys/work.pem'));
    answer = '';
    fireEvent.click(button('Chọn tệp…'));
    await waitFor(() => expect(s.App.PickSSHKey).toHaveBeenCalledTimes(2));
    expect(screen.getByTestId('key-path').textContent).toBe('/keys/work.pem');
    type('Passphrase của khóa (nếu có)', 'secret');
    fireEvent.click(screen.getByLabelText('Dùng khóa trong SSH agent của máy này'));
    fireEvent.click(button('Kết nối'));
    await waitFor(() => expect(s.flashed()).toHaveLength(1));
    expect(s.App.SSHConnectKey).toHaveBeenCalledWith('vps.example', 22, 'root', '', '', false);
    expect(screen.getByTestId('connect-form')).toBeTruthy();
  });

  test('a remembered key login opens the form on the key with its file, and offers "Dùng khóa đã lưu"', async () => {
    const s = shell({
      SSHSavedCreds: vi.fn(async () => ({
        host: 'vps.example',
        port: 22,
        user: 'ubuntu',
        remembered: true,
        auth: 'key',
        keyPath: '/home/me/.ssh/id_rsa',
      })),
      SSHConnectSaved: vi.fn(async () => ok('Đã kết nối ubuntu@vps.example', FP)),
    });
    render(<RemoteTab flash={s.flash} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Dùng khóa đã lưu' }));
    await waitFor(() => expect(s.App.SSHConnectSaved).toHaveBeenCalledTimes(1));
    expect(screen.getByTestId('key-path').textContent).toBe('/home/me/.ssh/id_rsa');
    expect(button('Khóa SSH').getAttribute('aria-pressed')).toBe('true');
  });

  test('set up key login, then switch password login off only after the confirmation, and back on', async () => {
    const s = shell({
      SSHSetUpKeyLogin: vi.fn(async () => ok('Đã bật đăng nhập bằng khóa SSH cho root@10.9.8.7.', 'ssh-ed25519 AAAA kestrava-manager')),
      RemotePasswordLogin: vi.fn(async (enabled: boolean) =>
        ok(enabled ? 'Đã bật lại đăng nhập bằng mật khẩu trên VPS.' : 'Đã tắt đăng nhập bằng mật khẩu trên VPS.'),
      ),
    });
    await openConnected(s);
    const card = screen.getByTestId('key-login');
    fireEvent.click(within(card).getByRole('button', { name: '🔑 Thiết lập đăng nhập bằng khóa' }));
    await waitFor(() => expect(s.flashed()).toEqual(['Đã bật đăng nhập bằng khóa SSH cho root@10.9.8.7.']));
    // The saved login changed kind: read again.
    await waitFor(() => expect(s.App.SSHSavedCreds).toHaveBeenCalledTimes(2));

    fireEvent.click(within(card).getByRole('button', { name: 'Tắt đăng nhập bằng mật khẩu…' }));
    const confirm = screen.getByTestId('password-off-confirm');
    expect(confirm.textContent).toContain('không ai đăng nhập được vào VPS bằng mật khẩu — kể cả bạn');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Hủy' }));
    expect(screen.queryByTestId('password-off-confirm')).toBeNull();
    expect(s.App.RemotePasswordLogin).not.toHaveBeenCalled();

    fireEvent.click(within(card).getByRole('button', { name: 'Tắt đăng nhập bằng mật khẩu…' }));
    fireEvent.click(within(screen.getByTestId('password-off-confirm')).getByRole('button', { name: 'Tắt đăng nhập bằng mật khẩu' }));
    await waitFor(() => expect(s.App.RemotePasswordLogin).toHaveBeenCalledWith(false));
    await waitFor(() => expect((within(card).getByRole('button', { name: 'Bật lại đăng nhập bằng mật khẩu' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(card).getByRole('button', { name: 'Bật lại đăng nhập bằng mật khẩu' }));
    await waitFor(() => expect(s.App.RemotePasswordLogin).toHaveBeenLastCalledWith(true));
    await waitFor(() => expect(s.flashed()).toContain('Đã bật lại đăng nhập bằng mật khẩu trên VPS.'));
  });

  test('logged in by key without rights: the banner says why sudo is out, and password login cannot be switched', async () => {
    const s = shell();
    s.world.conn = { ...CONN, user: 'deploy', auth: 'key' };
    s.world.status = { ...running, isRoot: false, privileged: false, privMethod: '' };
    render(<RemoteTab flash={s.flash} />);
    await waitFor(() => expect(screen.getByTestId('banner').textContent).toContain('không có mật khẩu để dùng sudo'));
    const card = screen.getByTestId('key-login');
    expect((within(card).getByRole('button', { name: 'Tắt đăng nhập bằng mật khẩu…' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(card).getByRole('button', { name: 'Bật lại đăng nhập bằng mật khẩu' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(card).getByRole('button', { name: '🔑 Thiết lập đăng nhập bằng khóa' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('a server that hangs or a link that drops', () => {
  // The shell's event runtime, driven by the test.
  function withEvents(s: Shell) {
    const handlers = new Map<string, (d: unknown) => void>();
    globalThis.kestrava = {
      App: s.App as never,
      runtime: { EventsOn: (name, h) => handlers.set(name, h), EventsOff: (name) => handlers.delete(name) },
    };
    return (state: string, message: string) => act(() => handlers.get('ssh:state')?.({ state, message }));
  }

  test('a hanging install can be cancelled, and disconnecting works meanwhile', async () => {
    const install = deferred<unknown>();
    const s = shell({
      RemoteInstall: vi.fn(() => install.promise),
      RemoteCancel: vi.fn(async () => {
        install.resolve(refused('Cài đặt thất bại: đã hủy theo yêu cầu.'));
        return ok('Đã yêu cầu hủy thao tác đang chạy trên VPS.');
      }),
    });
    await openConnected(s, { ...running, installed: false, active: false });
    fireEvent.click(button('⬇ Cài đặt Kestrava lên VPS'));
    fireEvent.click(await screen.findByRole('button', { name: '✖ Hủy thao tác đang chạy' }));
    await waitFor(() => expect(s.flashed()).toContain('Cài đặt thất bại: đã hủy theo yêu cầu.'));
    expect(screen.queryByRole('button', { name: '✖ Hủy thao tác đang chạy' })).toBeNull();

    const again = deferred<unknown>();
    s.App.RemoteInstall.mockImplementation(() => again.promise);
    fireEvent.click(button('⬇ Cài đặt Kestrava lên VPS'));
    await screen.findByRole('button', { name: '✖ Hủy thao tác đang chạy' });
    expect(button('Ngắt kết nối').disabled).toBe(false);
    fireEvent.click(button('Ngắt kết nối'));
    await waitFor(() => expect(s.App.SSHDisconnect).toHaveBeenCalledTimes(1));
    await screen.findByRole('button', { name: 'Kết nối' });
    again.resolve(refused('Cài đặt thất bại: ssh: connection closed'));
  });

  test('an install left running or ended while away: its note stays once told, the running one goes, a new install or disconnecting clears it', async () => {
    const job = (state: string, message: string) =>
      ({ operation: 'install', state, startedAt: '2026-12-18T07:40:00Z', endedAt: '', message }) as RemoteStatus['lastJob'];
    const s = shell({ RemoteInstall: vi.fn(async () => ok('Đã cài đặt/cập nhật Kestrava trên VPS.')) });
    await openConnected(s, { ...running, installed: false, active: false, lastJob: job('running', 'Đang cài đặt/cập nhật…') });
    expect(screen.getByTestId('job-banner').textContent).toBe('Đang cài đặt/cập nhật…');
    expect(screen.getByTestId('job-banner').className).toBe('banner');

    // It ended meanwhile; that status is the only one that tells it.
    s.world.status = { ...running, lastJob: job('failed', 'Lần cài đặt/cập nhật … đã thất bại') };
    fireEvent.click(button('Làm mới'));
    await waitFor(() => expect(screen.getByTestId('job-banner').textContent).toBe('Lần cài đặt/cập nhật … đã thất bại'));
    expect(screen.getByTestId('job-banner').className).toBe('banner err');
    s.world.status = { ...running, installed: false, active: false };
    fireEvent.click(button('Làm mới'));
    await waitFor(() => expect(s.App.RemoteStatus).toHaveBeenCalledTimes(3));
    expect(screen.getByTestId('job-banner').textContent).toBe('Lần cài đặt/cập nhật … đã thất bại');

    // A running note goes once no status says it runs.
    s.world.status = { ...running, installed: false, active: false, lastJob: job('running', 'Đang…') };
    fireEvent.click(button('Làm mới'));
    await waitFor(() => expect(screen.getByTestId('job-banner').textContent).toBe('Đang…'));
    s.world.status = { ...running, installed: false, active: false };
    fireEvent.click(button('Làm mới'));
    await waitFor(() => expect(screen.queryByTestId('job-banner')).toBeNull());

    s.world.status = { ...running, installed: false, active: false, lastJob: job('interrupted', 'Lần … đã dừng giữa chừng') };
    fireEvent.click(button('Làm mới'));
    await screen.findByTestId('job-banner');
    s.world.status = { ...running, installed: false, active: false };
    fireEvent.click(button('⬇ Cài đặt Kestrava lên VPS'));
    await waitFor(() => expect(s.App.RemoteInstall).toHaveBeenCalledTimes(1));
    expect(screen.queryByTestId('job-banner')).toBeNull();
  });

  test('the link state events: reconnecting locks the server actions, connected reads the status again, lost shows the form', async () => {
    const s = shell();
    const emit = withEvents(s);
    await openConnected(s);
    expect(s.App.RemoteStatus).toHaveBeenCalledTimes(1);

    emit('reconnecting', 'Mất kết nối tới VPS — đang thử kết nối lại root@10.9.8.7…');
    expect(screen.getByTestId('reconnecting')).toBeTruthy();
    expect(button('Khởi động lại').disabled).toBe(true);
    expect(button('Ngắt kết nối').disabled).toBe(false);

    emit('connected', 'Đã kết nối lại root@10.9.8.7');
    await waitFor(() => expect(s.App.RemoteStatus).toHaveBeenCalledTimes(2));
    expect(screen.queryByTestId('reconnecting')).toBeNull();
    expect(button('Khởi động lại').disabled).toBe(false);

    s.world.conn = NOT_CONNECTED;
    emit('lost', 'Mất kết nối tới VPS và không kết nối lại được: x');
    await screen.findByRole('button', { name: 'Kết nối' });
    expect(s.flashed()).toEqual([
      'Mất kết nối tới VPS — đang thử kết nối lại root@10.9.8.7…',
      'Đã kết nối lại root@10.9.8.7',
      'Mất kết nối tới VPS và không kết nối lại được: x',
    ]);
  });
});

describe('server picker', () => {
  const CONN_B: SSHConn = { connected: true, host: '10.9.8.8', port: 22, user: 'ubuntu', fingerprint: 'SHA256:other', auth: 'key' };
  const saved = [
    { id: 'srv-a', label: 'Hà Nội', host: '10.9.8.7', port: 22, user: 'root', auth: 'password', hasSecret: true, lastUsed: '2026-12-18T07:00:00Z' },
    { id: 'srv-b', label: 'Sài Gòn', host: '10.9.8.8', port: 22, user: 'ubuntu', auth: 'key', hasSecret: true, lastUsed: '2026-12-17T07:00:00Z' },
  ];
  const picker = () => screen.getByLabelText('Chọn VPS') as HTMLSelectElement;

  test('switching leaves the first server: asked while an operation runs, then nothing of it stays', async () => {
    const install = deferred<{ ok: boolean; message: string; output: string }>();
    const s = shell({
      ServerList: vi.fn(async () => saved),
      ServerConnect: vi.fn(async () => {
        s.world.conn = CONN_B;
        s.world.status = { ...running, installed: false, active: false, version: '' };
        return ok('Đã kết nối ubuntu@10.9.8.8', 'SHA256:other');
      }),
      RemoteLogs: vi.fn(async () => ok('', 'journal of A')),
      RemoteUpdate: vi.fn(() => install.promise),
      GetExposePrefs: vi.fn(async () => ({ panelPublic: true, proxyPublic: true })),
    });
    s.App.SSHDisconnect.mockImplementation(async () => {
      s.world.conn = NOT_CONNECTED;
      install.resolve(refused('Đã dừng: mất kết nối.'));
      return ok('Đã ngắt kết nối.');
    });
    await openConnected(s);
    await waitFor(() => expect(picker().value).toBe('srv-a'));
    fireEvent.click(button('📄 Xem nhật ký dịch vụ'));
    await screen.findByTestId('logbox');

    fireEvent.click(button('⬆ Cập nhật lên bản mới nhất'));
    fireEvent.change(picker(), { target: { value: 'srv-b' } });
    const ask = await screen.findByTestId('switch-server');
    expect(ask.textContent).toContain('Chuyển sang “Sài Gòn”');
    expect(picker().value).toBe('srv-a');
    fireEvent.click(within(ask).getByRole('button', { name: 'Hủy' }));
    expect(s.App.SSHDisconnect).not.toHaveBeenCalled();

    fireEvent.change(picker(), { target: { value: 'srv-b' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Chuyển VPS' }));
    await waitFor(() => expect(screen.getByTestId('connbar').textContent).toContain('ubuntu@10.9.8.8'));
    expect(s.App.ServerConnect).toHaveBeenCalledWith('srv-b');
    await waitFor(() => expect(statusLabel()).toBe('Chưa cài đặt'));
    expect(picker().value).toBe('srv-b');
    expect(screen.queryByTestId('logbox')).toBeNull();
    expect(screen.getByTestId('connbar').textContent).not.toContain('10.9.8.7');
    // The exposure choices were read again for the new server.
    expect(s.App.GetExposePrefs.mock.calls.length).toBeGreaterThanOrEqual(2);
  });

  test('not connected: a server without a secret fills the form; rename and forget act on the shown one', async () => {
    let list = [saved[0], { ...saved[1], hasSecret: false }];
    const s = shell({
      ServerList: vi.fn(async () => list),
      ServerRename: vi.fn(async () => ok('Đã đổi tên VPS thành “Đà Nẵng”.')),
      ServerForget: vi.fn(async () => {
        list = [saved[0]];
        return ok('Đã xóa “Sài Gòn” khỏi danh sách VPS đã lưu.');
      }),
      ServerConnect: vi.fn(),
    });
    render(<RemoteTab flash={s.flash} />);
    await waitFor(() => expect(picker().value).toBe('srv-a'));
    fireEvent.change(picker(), { target: { value: 'srv-b' } });
    await waitFor(() => expect(input('Địa chỉ IP / hostname VPS').value).toBe('10.9.8.8'));
    expect(input('Tài khoản').value).toBe('ubuntu');
    expect(s.App.ServerConnect).not.toHaveBeenCalled();

    fireEvent.click(button('Đổi tên'));
    type('Tên VPS', 'Đà Nẵng');
    fireEvent.click(button('Lưu tên'));
    await waitFor(() => expect(s.App.ServerRename).toHaveBeenCalledWith('srv-b', 'Đà Nẵng'));
    await waitFor(() => expect(screen.queryByLabelText('Tên VPS')).toBeNull());

    fireEvent.click(button('Xóa khỏi danh sách…'));
    fireEvent.click(screen.getByRole('checkbox', { name: /Xóa luôn khóa host đã tin cậy/ }));
    fireEvent.click(within(screen.getByTestId('forget-server')).getByRole('button', { name: 'Xóa' }));
    await waitFor(() => expect(s.App.ServerForget).toHaveBeenCalledWith('srv-b', true));
    await waitFor(() => expect(picker().value).toBe(''));
    expect([...picker().options].map((o) => o.textContent)).toEqual(['Hà Nội', '＋ Thêm VPS']);
  });
});
