// The "Linux (VPS)" tab in Chromium against a real bridge and the SSH test server: trust on
// first use, the forced password change, install, the service buttons, the admin password,
// logs, update, exposure and uninstall. The server outlives the tests of this file, which run
// in order as one story; each test has its own LOCALAPPDATA and bridge.
import { test as base, expect, type Page } from '@playwright/test';
import { rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { artifactsDir, bridgePath, distDir } from './fixtures';
import { makeAppData } from './local-world.mjs';
import { startRelay, type StartedRelay } from './relay.mjs';
import { startRemoteWorld, startTestHost, type RemoteWorld } from './remote-world.mjs';

interface Tab {
  relay: StartedRelay;
  page: Page;
  world: RemoteWorld;
}

const test = base.extend<{ tab: Tab }, { world: RemoteWorld }>({
  world: [
    async ({}, use) => {
      const world = await startRemoteWorld(bridgePath());
      try {
        await use(world);
      } finally {
        await world.stop();
      }
    },
    { scope: 'worker', timeout: 180_000 },
  ],
  tab: async ({ page, world }, use) => {
    const appData = makeAppData(world.dist.host);
    const relay = await startRelay({
      bridgePath: world.bridge,
      distDir,
      localAppData: appData,
      distributionHost: world.dist.host,
      env: world.env,
    });
    await page.addInitScript(relay.initScript());
    try {
      await use({ relay, page, world });
    } finally {
      await relay.call('SSHDisconnect');
      await relay.stop();
      rmSync(appData, { recursive: true, force: true });
    }
  },
});

test.describe.configure({ mode: 'serial', timeout: 240_000 });

// A method the page calls but the back end does not bind is a failure, not a reason to skip.
const needs = (tab: Tab, ...methods: string[]) => {
  const missing = methods.filter((m) => !tab.relay.methods.includes(m));
  expect(missing, 'bound methods the page needs').toEqual([]);
};

async function open(tab: Tab) {
  const { page } = tab;
  await page.goto(tab.relay.url);
  await page.getByRole('tab', { name: /Linux \(VPS\)/ }).click();
}

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const toast = (page: Page) => page.locator('.toast');
const label = (page: Page) => page.getByTestId('status').locator('.label');

async function fillForm(page: Page, host: string, user: string, password: string) {
  await page.getByLabel('Địa chỉ IP / hostname VPS').fill(host);
  await page.getByLabel('Tài khoản').fill(user);
  await page.getByLabel('Mật khẩu SSH').fill(password);
}

// Trust is a per-folder fact; most tests start from a trusted server.
async function trustServer(tab: Tab) {
  const { host } = tab.world;
  const first = await tab.relay.call('SSHConnect', [host.addr, 22, 'root', 'x', false]);
  expect(first.result).toMatchObject({ message: 'NEEDS_TRUST', kind: 'needsTrust' });
  expect((await tab.relay.call('SSHTrust')).result).toMatchObject({ ok: true });
}

async function connectAs(tab: Tab, user: string, password: string) {
  const { page, world } = tab;
  await trustServer(tab);
  await open(tab);
  await fillForm(page, world.host.addr, user, password);
  await button(page, 'Kết nối').click();
  await expect(page.getByTestId('connbar')).toContainText(`${user}@${world.host.addr}`);
}

async function shot(page: Page, name: string) {
  await page.screenshot({ path: join(artifactsDir, name), fullPage: true });
}

test('first connection: the trust card with the server key, "Hủy" back to the form, then trusted and connected', async ({ tab }) => {
  const { page, world, relay } = tab;
  const { host } = world;
  await open(tab);
  await fillForm(page, host.addr, 'root', host.values.ROOT_PASSWORD);
  await button(page, 'Kết nối').click();

  const card = page.getByTestId('trust-card');
  await expect(card.getByTestId('fingerprint')).toHaveText(host.fingerprint);
  await expect(card).toContainText(`Đây là lần đầu kết nối tới ${host.addr}:22.`);
  await expect(toast(page)).toHaveCount(0);
  await shot(page, 'remote-trust.png');

  await button(page, 'Hủy').click();
  await expect(page.getByLabel('Mật khẩu SSH')).toHaveValue(host.values.ROOT_PASSWORD);
  await expect(page.getByLabel('Địa chỉ IP / hostname VPS')).toHaveValue(host.addr);

  await button(page, 'Kết nối').click();
  await button(page, 'Tin cậy & kết nối').click();
  const bar = page.getByTestId('connbar');
  await expect(bar).toContainText(`root@${host.addr} :22`);
  await expect(bar.locator('.fp')).toHaveAttribute('title', host.fingerprint);
  await expect(toast(page)).toHaveText(`Đã kết nối root@${host.addr}`);
  await expect(label(page)).toHaveText('Chưa cài đặt');
  const status = (await relay.call('SSHStatus')).result as { connected: boolean };
  expect(status.connected).toBe(true);
});

test('disconnect brings the form back as it was; the remembered password reconnects; forgetting hides it', async ({ tab }) => {
  const { page, world } = tab;
  const { host } = world;
  await trustServer(tab);
  await open(tab);
  await fillForm(page, host.addr, host.values.SUDO_NOPASS_USER, host.values.SUDO_NOPASS_PASSWORD);
  await page.getByLabel('Cổng SSH').fill('22');
  await page.getByRole('checkbox', { name: 'Ghi nhớ trên máy này (được mã hóa an toàn)' }).check();
  await button(page, 'Kết nối').click();
  await expect(page.getByTestId('connbar')).toBeVisible();

  await button(page, 'Ngắt kết nối').click();
  await expect(toast(page)).toHaveText('Đã ngắt kết nối.');
  await expect(page.getByLabel('Địa chỉ IP / hostname VPS')).toHaveValue(host.addr);
  await expect(page.getByLabel('Tài khoản')).toHaveValue(host.values.SUDO_NOPASS_USER);
  await expect(page.getByLabel('Cổng SSH')).toHaveValue('22');
  // The typed password went with the successful connect.
  await expect(page.getByLabel('Mật khẩu SSH')).toHaveValue('');

  await button(page, 'Dùng mật khẩu đã lưu').click();
  await expect(page.getByTestId('connbar')).toContainText(`${host.values.SUDO_NOPASS_USER}@${host.addr}`);
  await button(page, 'Ngắt kết nối').click();
  await button(page, 'Xóa thông tin đã lưu').click();
  await expect(toast(page)).toHaveText('Đã xóa thông tin đăng nhập đã lưu.');
  await expect(button(page, 'Dùng mật khẩu đã lưu')).toHaveCount(0);
  await shot(page, 'remote-form.png');
});

test('forced password change: both mismatch messages, the remembered case, then the change and the connection', async ({ tab }) => {
  const { page, world } = tab;
  const { host } = world;
  const user = 'kforced';
  const oldPassword = 'Old-Pass 7x';
  const newPassword = 'New-Pass 8y!';
  await host.sh(`id ${user} >/dev/null 2>&1 || useradd -m -s /bin/bash ${user}; echo '${user}:${oldPassword}' | chpasswd`);
  await trustServer(tab);
  await open(tab);
  // Remember the password while the account still works, then let it expire.
  await fillForm(page, host.addr, user, oldPassword);
  await page.getByRole('checkbox', { name: 'Ghi nhớ trên máy này (được mã hóa an toàn)' }).check();
  await button(page, 'Kết nối').click();
  await expect(page.getByTestId('connbar')).toBeVisible();
  await button(page, 'Ngắt kết nối').click();
  await host.sh(`chage -d 0 ${user}`);

  await button(page, 'Dùng mật khẩu đã lưu').click();
  const card = page.getByTestId('password-change');
  await expect(card).toContainText(`VPS ${user}@${host.addr} bắt buộc đổi mật khẩu`);
  await page.getByLabel('Mật khẩu mới (tối thiểu 8 ký tự)').fill(newPassword);
  await page.getByLabel('Nhập lại mật khẩu mới').fill(newPassword);
  await button(page, 'Đổi mật khẩu & kết nối').click();
  await expect(toast(page)).toHaveText(
    'Không có mật khẩu hiện tại để đổi. Hãy kết nối lại bằng biểu mẫu và nhập mật khẩu.',
  );
  await expect(card).toHaveCount(0);

  await page.getByLabel('Mật khẩu SSH').fill(oldPassword);
  await button(page, 'Kết nối').click();
  await expect(card).toBeVisible();
  await shot(page, 'remote-password-change.png');
  await page.getByLabel('Mật khẩu mới (tối thiểu 8 ký tự)').fill('Short7!');
  await page.getByLabel('Nhập lại mật khẩu mới').fill('Short7!');
  await button(page, 'Đổi mật khẩu & kết nối').click();
  await expect(toast(page)).toHaveText('Mật khẩu mới nên có tối thiểu 8 ký tự.');
  await page.getByLabel('Mật khẩu mới (tối thiểu 8 ký tự)').fill(newPassword);
  await page.getByLabel('Nhập lại mật khẩu mới').fill(newPassword + 'x');
  await page.getByLabel('Nhập lại mật khẩu mới').press('Enter');
  await expect(toast(page)).toHaveText('Hai ô mật khẩu mới không khớp.');
  await expect(card).toBeVisible();

  await page.getByLabel('Nhập lại mật khẩu mới').fill(newPassword);
  await button(page, 'Đổi mật khẩu & kết nối').click();
  await expect(page.getByTestId('connbar')).toContainText(`${user}@${host.addr}`, { timeout: 60_000 });
  await expect(toast(page)).toContainText('VPS yêu cầu đổi mật khẩu ở lần đăng nhập đầu — Manager đã đặt mật khẩu mới');
  await expect(toast(page)).toContainText('Đã lưu mật khẩu mới (mã hóa) trên máy này.');
  // The server now takes only the new password.
  const again = await tab.relay.call('SSHConnect', [host.addr, 22, user, newPassword, false]);
  expect(again.result).toMatchObject({ ok: true });
});

test('an account without rights: the red banner, administration off, reading still possible', async ({ tab }) => {
  const { page, world } = tab;
  await connectAs(tab, world.host.values.PLAIN_USER, world.host.values.PLAIN_PASSWORD);
  const banner = page.getByTestId('banner');
  await expect(banner).toHaveClass('banner err');
  await expect(banner).toContainText(`Tài khoản ${world.host.values.PLAIN_USER} không có quyền quản trị`);
  await expect(label(page)).toHaveText('Chưa cài đặt');
  await expect(button(page, '⬇ Cài đặt Kestrava lên VPS')).toBeDisabled();
  await shot(page, 'remote-no-rights.png');
});

test('sudo with a password: install with its output, reaching "Đang chạy"; each service button', async ({ tab }) => {
  const { page, world } = tab;
  const { host } = world;
  await connectAs(tab, host.values.SUDO_PASS_USER, host.values.SUDO_PASS_PASSWORD);
  await expect(page.getByTestId('banner')).toHaveText(
    `Tài khoản ${host.values.SUDO_PASS_USER} không phải root — các thao tác quản trị sẽ chạy qua sudo (mật khẩu).`,
  );
  await expect(label(page)).toHaveText('Chưa cài đặt');
  await shot(page, 'remote-not-installed.png');

  const install = button(page, '⬇ Cài đặt Kestrava lên VPS');
  await install.click();
  await expect(install).toBeDisabled();
  await expect(install).toHaveClass(/busy/);
  await expect(label(page)).toHaveText('Đang chạy', { timeout: 180_000 });
  await expect(toast(page)).toHaveText('Đã cài đặt/cập nhật Kestrava trên VPS.');
  await expect(page.getByTestId('status')).toHaveClass('status ok');
  await shot(page, 'remote-running.png');

  await button(page, 'Dừng').click();
  await expect(label(page)).toHaveText('Đã cài · chưa chạy', { timeout: 60_000 });
  await expect(toast(page)).toHaveText('Đã dừng dịch vụ trên VPS.');
  await expect(button(page, 'Dừng')).toBeDisabled();
  await button(page, 'Khởi động').click();
  await expect(label(page)).toHaveText('Đang chạy', { timeout: 60_000 });
  await expect(toast(page)).toHaveText('Đã khởi động dịch vụ trên VPS.');
  await button(page, 'Khởi động lại').click();
  await expect(toast(page)).toHaveText('Đã khởi động lại dịch vụ trên VPS.', { timeout: 60_000 });
  await expect(label(page)).toHaveText('Đang chạy');
});

test('admin password read and reset; logs; update request', async ({ tab }) => {
  const { page, world } = tab;
  await connectAs(tab, 'root', world.host.values.ROOT_PASSWORD);
  await expect(label(page)).toHaveText('Đang chạy');
  const card = page.getByTestId('admin-password');
  await button(page, 'Lấy mật khẩu').click();
  const first = await card.locator('.pwbox code').textContent();
  expect(first).toMatch(/^admin \/ \S+$/);

  await button(page, 'Đặt lại mật khẩu…').click();
  await expect(card).toContainText('Mật khẩu mới sẽ được tạo ngẫu nhiên. Dịch vụ sẽ được dừng và khởi động lại. Tiếp tục?');
  await button(page, 'Đặt lại').click();
  await expect(card.locator('.pwbox code')).not.toHaveText(first!, { timeout: 60_000 });
  await expect(card.locator('.pwbox code')).toHaveText(/^admin \/ \S+$/);

  await button(page, '📄 Xem nhật ký dịch vụ').click();
  await expect(page.getByTestId('logbox')).not.toBeEmpty();
  await button(page, '⬆ Cập nhật lên bản mới nhất').click();
  await expect(toast(page)).not.toHaveCount(0);
  await button(page, '🔄 Xem nhật ký cập nhật').click();
  await expect(page.getByTestId('logbox')).toContainText('----- update-result.json -----');
  await shot(page, 'remote-logs.png');
});

test('live log: lines written on the server appear, pause holds them back, the filter picks', async ({ tab }) => {
  needs(tab, 'RemoteLogsFollow', 'RemoteLogsStop');
  const { page, world } = tab;
  const { host } = world;
  await connectAs(tab, 'root', host.values.ROOT_PASSWORD);
  await expect(label(page)).toHaveText('Đang chạy');
  // One entry in the service's journal: journald files what a root process writes about a
  // service's process (OBJECT_PID) under that service.
  const journal = (message: string) =>
    host.sh(
      `printf 'MESSAGE=%s\\nOBJECT_PID=%s\\nSYSLOG_IDENTIFIER=kestrava\\n' '${message}' ` +
        '"$(systemctl show -p MainPID --value kestrava)" | logger --journald',
    );
  const live = page.getByTestId('livebox');
  const state = page.getByTestId('livestate');

  await button(page, 'Theo dõi trực tiếp').click();
  await expect(button(page, 'Tạm dừng')).toBeVisible();
  await journal('live-one Alpha');
  await expect(live).toContainText('live-one Alpha');
  await journal('live-two beta');
  await expect(live).toContainText('live-two beta');

  await button(page, 'Tạm dừng').click();
  await journal('live-three ALPHA');
  await expect(state).toContainText(/Đã tạm dừng · [1-9]\d* dòng mới đang chờ/);
  await expect(live).not.toContainText('live-three');
  await button(page, 'Tiếp tục').click();
  await expect(live).toContainText('live-three ALPHA');
  await expect(state).toContainText('Đang theo dõi trực tiếp');

  await page.getByLabel('Lọc dòng nhật ký').fill('alpha');
  await expect(live).toContainText('live-one Alpha');
  await expect(live).toContainText('live-three ALPHA');
  await expect(live).not.toContainText('live-two');
  await shot(page, 'remote-live-log.png');

  await button(page, 'Dừng theo dõi').click();
  await expect(button(page, 'Theo dõi trực tiếp')).toBeEnabled();
  await expect.poll(() => host.sh('pgrep -x journalctl || echo none')).toBe('none');
});

test('server picker: two saved servers, switching shows only the chosen one, the live log of the first ends', async ({ tab }) => {
  needs(tab, 'ServerList', 'ServerConnect', 'ServerRename', 'ServerForget');
  const { page, world, relay } = tab;
  const a = world.host;
  const b = await startTestHost(world.net, ['--bin', dirname(bridgePath())]);
  try {
    for (const h of [a, b]) {
      const first = await relay.call('SSHConnect', [h.addr, 22, 'root', 'x', false]);
      expect(first.result).toMatchObject({ message: 'NEEDS_TRUST' });
      expect((await relay.call('SSHTrust')).result).toMatchObject({ ok: true });
    }
    const remember = page.getByRole('checkbox', { name: 'Ghi nhớ trên máy này (được mã hóa an toàn)' });
    const bar = page.getByTestId('connbar');
    const picker = page.getByLabel('Chọn VPS');
    await open(tab);
    await fillForm(page, a.addr, 'root', a.values.ROOT_PASSWORD);
    await remember.check();
    await button(page, 'Kết nối').click();
    await expect(bar).toContainText(`root@${a.addr}`);
    await expect(label(page)).toHaveText('Đang chạy');

    // A new server from the picker: the form comes back empty.
    await picker.selectOption({ label: '＋ Thêm VPS' });
    await expect(page.getByTestId('connect-form')).toBeVisible();
    await expect(page.getByLabel('Địa chỉ IP / hostname VPS')).toHaveValue('');
    await fillForm(page, b.addr, 'root', b.values.ROOT_PASSWORD);
    await remember.check();
    await button(page, 'Kết nối').click();
    await expect(bar).toContainText(`root@${b.addr}`);
    await expect(label(page)).toHaveText('Chưa cài đặt');
    await expect(picker.locator('option')).toHaveText([`root@${b.addr}`, `root@${a.addr}`, '＋ Thêm VPS']);

    // Renamed, then chosen: the first server again, with its saved password.
    await button(page, 'Đổi tên').click();
    await page.getByLabel('Tên VPS').fill('VPS thử nghiệm B');
    await button(page, 'Lưu tên').click();
    await expect(picker.locator('option').first()).toHaveText('VPS thử nghiệm B');
    await picker.selectOption({ label: `root@${a.addr}` });
    await expect(bar).toContainText(`root@${a.addr}`);
    await expect(label(page)).toHaveText('Đang chạy');
    await button(page, 'Theo dõi trực tiếp').click();
    await expect(button(page, 'Tạm dừng')).toBeVisible();
    await button(page, '📄 Xem nhật ký dịch vụ').click();
    await expect(page.getByTestId('logbox')).not.toBeEmpty();

    // Back to B: nothing of A stays on screen, and A's journal is no longer followed.
    await picker.selectOption({ label: 'VPS thử nghiệm B' });
    await expect(bar).toContainText(`root@${b.addr}`);
    await expect(label(page)).toHaveText('Chưa cài đặt');
    await expect(page.getByTestId('logbox')).toHaveCount(0);
    await expect(page.getByTestId('livebox')).toHaveCount(0);
    await expect(page.getByTestId('admin-password')).toHaveCount(0);
    await expect(bar).not.toContainText(a.addr);
    await expect(page.locator('.remotetab')).not.toContainText(a.fingerprint);
    await expect(picker).toHaveValue(/.+/);
    await expect.poll(() => a.sh('pgrep -x journalctl || echo none')).toBe('none');
    await shot(page, 'remote-picker.png');

    // Forgetting A keeps B.
    await button(page, 'Ngắt kết nối').click();
    await picker.selectOption({ label: `root@${a.addr}` });
    await expect(bar).toContainText(`root@${a.addr}`);
    await button(page, 'Xóa khỏi danh sách…').click();
    await page.getByTestId('forget-server').getByRole('button', { name: 'Xóa', exact: true }).click();
    await expect(picker.locator('option')).toHaveText(['VPS thử nghiệm B', `root@${a.addr} (chưa lưu)`, '＋ Thêm VPS']);
    const list = (await relay.call('ServerList')).result as { host: string }[];
    expect(list.map((s) => s.host)).toEqual([b.addr]);
  } finally {
    await relay.call('SSHDisconnect');
    await b.stop();
  }
});

test('exposure: the publish confirmation, the card reloaded, the unpublish confirmation with the allow list', async ({ tab }) => {
  needs(tab, 'RemoteStatus', 'RemoteGetConfig', 'RemoteSetConfig', 'RemoteSetExposure', 'RemoteOpenPanelPublic');
  const { page, world, relay } = tab;
  await connectAs(tab, 'root', world.host.values.ROOT_PASSWORD);
  const exposure = page.getByTestId('exposure');
  const host = page.getByLabel('Host bảng điều khiển');
  await expect(host).toHaveValue('127.0.0.1');
  await expect(exposure).toContainText('Hiện: chỉ truy cập qua SSH tunnel.');
  await expect(page.getByTestId('pending')).toBeVisible();
  await expect(button(page, 'Mở bảng điều khiển (qua SSH tunnel) ↗')).toBeEnabled();

  // An unsaved edit of the configuration card goes when the exposure changes.
  await page.getByLabel('Địa chỉ host cổng proxy').fill('10.1.1.1');
  await button(page, 'Áp dụng').click();
  await expect(page.getByTestId('confirm-publish')).toBeVisible();
  await shot(page, 'remote-publish-confirm.png');
  await button(page, 'Công khai').click();
  await expect(host).toHaveValue('0.0.0.0', { timeout: 90_000 });
  await expect(page.getByLabel('Địa chỉ host cổng proxy')).toHaveValue('0.0.0.0');
  await expect(exposure).toContainText(`Hiện: đang công khai tại ${world.host.addr}.`);
  await expect(page.getByTestId('pending')).toHaveCount(0);
  expect((await relay.call('GetExposePrefs')).result).toEqual({ panelPublic: true, proxyPublic: true });

  await button(page, 'Mở bảng điều khiển (IP công khai) ↗').click();
  await expect(toast(page)).toContainText(`Đã mở panel công khai: https://${world.host.addr}:`);

  // An allow list makes taking the panel back ask first.
  await page.getByRole('button', { name: /Nâng cao/ }).click();
  await page.getByLabel('Giới hạn IP vào bảng điều khiển (tùy chọn)').fill('1.2.3.4/32');
  await button(page, 'Lưu cấu hình').click();
  // The previous toast may still show: wait for the save's own answer.
  await expect(toast(page)).toContainText('Đã lưu cấu hình', { timeout: 60_000 });
  await page.getByRole('checkbox', { name: /Công khai bảng điều khiển/ }).uncheck();
  await button(page, 'Áp dụng').click();
  const confirm = page.getByTestId('confirm-unpublish');
  await expect(confirm).toContainText('xóa whitelist IP khỏi cấu hình (1.2.3.4/32) khỏi cấu hình. Tiếp tục?');
  await shot(page, 'remote-unpublish-confirm.png');
  await confirm.getByRole('button', { name: 'Áp dụng' }).click();
  await expect(host).toHaveValue('127.0.0.1', { timeout: 90_000 });
  await expect(exposure).toContainText('Hiện: chỉ truy cập qua SSH tunnel.');

  // The proxy alone applies at once.
  await page.getByRole('checkbox', { name: /Công khai cổng proxy/ }).uncheck();
  await button(page, 'Áp dụng').click();
  await expect(page.getByLabel('Địa chỉ host cổng proxy')).toHaveValue('127.0.0.1', { timeout: 90_000 });
  await expect(page.getByTestId('pending')).toHaveCount(0);
});

test('uninstall keeping the data, reinstall, then uninstall with the data', async ({ tab }) => {
  const { page, world } = tab;
  await connectAs(tab, 'root', world.host.values.ROOT_PASSWORD);
  await expect(label(page)).toHaveText('Đang chạy');
  const zone = page.getByTestId('danger');
  await button(page, 'Gỡ cài đặt khỏi VPS…').click();
  await shot(page, 'remote-uninstall-confirm.png');
  await zone.getByRole('button', { name: 'Gỡ cài đặt', exact: true }).click();
  await expect(label(page)).toHaveText('Chưa cài đặt', { timeout: 60_000 });
  await expect(toast(page)).toHaveText('Đã gỡ cài đặt Kestrava khỏi VPS (giữ lại thư mục dữ liệu).');
  expect(await world.host.sh('test -d /opt/kestrava/data && echo kept')).toContain('kept');

  await button(page, '⬇ Cài đặt Kestrava lên VPS').click();
  await expect(label(page)).toHaveText('Đang chạy', { timeout: 180_000 });
  await button(page, 'Gỡ cài đặt khỏi VPS…').click();
  await zone.getByRole('checkbox').check();
  await zone.getByRole('button', { name: 'Gỡ + xóa dữ liệu' }).click();
  await expect(label(page)).toHaveText('Chưa cài đặt', { timeout: 60_000 });
  await expect(toast(page)).toHaveText('Đã gỡ cài đặt và xóa toàn bộ dữ liệu trên VPS.');
  expect(await world.host.sh('test -d /opt/kestrava/data || echo gone')).toContain('gone');
});
