// The built page in Chromium against a real kestrava-bridge.
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { artifactsDir, expect, test } from './fixtures';

const gatewayFile = (localAppData: string) =>
  join(localAppData, 'Kestrava', 'config', 'gateway.json');

test('frame: header, tabs, footer, and nothing fetched from elsewhere', async ({ page, relay }) => {
  const foreign: string[] = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(relay.origin + '/')) foreign.push(r.url());
  });
  await page.goto(relay.url);

  await expect(page).toHaveTitle('Kestrava Manager');
  await expect(page.locator('.verbadge')).toHaveText('v1.4.0');
  await expect(page.getByText('Quản lý Windows & VPS · kestrava.example')).toBeVisible();
  await expect(page.locator('footer')).toHaveText(
    'Kestrava Manager v1.4.0 · kestrava.example · quản lý cục bộ, không gửi dữ liệu ra ngoài',
  );
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(bg).toBe('rgb(17, 18, 23)');

  // The Windows tab shows this PC's configuration, loaded from the back end's defaults.
  const windowsTab = page.getByRole('tab', { name: /Windows/ });
  const linuxTab = page.getByRole('tab', { name: /Linux \(VPS\)/ });
  await expect(windowsTab).toHaveClass(/active/);
  const panelHost = page.getByLabel('Host bảng điều khiển');
  await expect(panelHost).toHaveValue('127.0.0.1');
  await expect(page.getByLabel('Cổng bảng điều khiển')).toHaveValue('8443');

  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'frontend-page.png'), fullPage: true });

  // Leaving a tab discards what was typed in it; coming back starts afresh.
  await panelHost.fill('10.9.9.9');
  await linuxTab.click();
  await expect(linuxTab).toHaveClass(/active/);
  await expect(panelHost).toHaveCount(0);
  await windowsTab.click();
  await expect(page.getByLabel('Host bảng điều khiển')).toHaveValue('127.0.0.1');

  expect(foreign).toEqual([]);
});

test('saving: refused input keeps the edits, a valid save is reloaded and written', async ({
  page,
  relay,
}) => {
  await page.clock.install();
  await page.goto(relay.url);
  const save = page.getByRole('button', { name: 'Lưu cấu hình' });
  const undo = page.getByRole('button', { name: 'Hoàn tác' });
  const toast = page.getByRole('status');
  const panelHost = page.getByLabel('Host bảng điều khiển');
  await expect(panelHost).toHaveValue('127.0.0.1');
  await expect(save).toBeDisabled();

  // The back end's rule, not the page's, refuses a host with a port.
  await panelHost.fill('127.0.0.1:9000');
  await save.click();
  await expect(toast).toHaveText('host panel không hợp lệ: chỉ nhập host, không kèm cổng');
  await expect(panelHost).toHaveValue('127.0.0.1:9000');
  await expect(save).toBeEnabled();
  expect(() => statSync(gatewayFile(relay.localAppData))).toThrow();

  // The toast goes by itself (its exact life is a component test's business: the page clock
  // also runs in real time here).
  await page.clock.runFor(4600);
  await expect(toast).toHaveCount(0);

  // A valid record: the reload shows the back end's normalised allow list.
  await undo.click();
  await page.getByLabel('Cổng bảng điều khiển').fill('9443');
  await page.getByRole('button', { name: '127.0.0.1 (chỉ máy này)' }).click();
  await page.getByRole('button', { name: '▸ Nâng cao' }).click();
  await page.getByLabel('Giới hạn IP vào bảng điều khiển (tùy chọn)').fill(' 10.0.0.0/8 , ,1.2.3.4');
  await save.click();
  await expect(toast).toHaveText('Đã lưu cấu hình. Khởi động lại dịch vụ để áp dụng.');
  await expect(page.getByLabel('Giới hạn IP vào bảng điều khiển (tùy chọn)')).toHaveValue(
    '10.0.0.0/8,1.2.3.4',
  );
  await expect(save).toBeDisabled();
  await expect(page.getByRole('button', { name: '127.0.0.1 (chỉ máy này)' })).toHaveClass(/\bon\b/);
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'frontend-page-saved.png'), fullPage: true });

  const file = gatewayFile(relay.localAppData);
  expect(readFileSync(file, 'utf8')).toBe(
    [
      '{',
      '  "panelHost": "127.0.0.1",',
      '  "panelPort": 9443,',
      '  "proxyHost": "127.0.0.1",',
      '  "connectHost": "127.0.0.1",',
      '  "panelAllowCIDR": "10.0.0.0/8,1.2.3.4",',
      '  "nativeInbound": false,',
      '  "tlsCertFile": "",',
      '  "tlsKeyFile": "",',
      '  "lanPublic": false',
      '}',
    ].join('\n'),
  );
  expect(statSync(file).mode & 0o777).toBe(0o600);

  // What was saved is what a fresh page loads.
  await page.reload();
  await expect(page.getByLabel('Cổng bảng điều khiển')).toHaveValue('9443');
  await expect(page.getByRole('button', { name: '▾ Nâng cao' })).toBeVisible();
});

test('events from the back end reach the page listeners', async ({ page, relay }) => {
  await page.goto(relay.url);
  await page.evaluate(() => {
    (window as unknown as { got: unknown[] }).got = [];
    window.kestrava!.runtime!.EventsOn!('resources:progress', (d) =>
      (window as unknown as { got: unknown[] }).got.push(d),
    );
  });
  await relay.waitForListener();
  const progress = { phase: 'download', message: 'x', downloaded: 1, total: 2, percent: 50 };
  relay.sendEvent('resources:progress', progress);
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { got: unknown[] }).got))
    .toEqual([progress]);
});

test('EventsOff with a listener removes that one and keeps the others', async ({ page, relay }) => {
  await page.goto(relay.url);
  await page.evaluate(() => {
    const w = window as unknown as { got: string[]; dropped: (d: unknown) => void };
    w.got = [];
    w.dropped = () => w.got.push('dropped');
    const rt = window.kestrava!.runtime!;
    rt.EventsOn!('resources:progress', w.dropped);
    rt.EventsOn!('resources:progress', () => w.got.push('kept'));
    rt.EventsOff!('resources:progress', w.dropped);
  });
  await relay.waitForListener();
  relay.sendEvent('resources:progress', { phase: 'download' });
  await expect.poll(() => page.evaluate(() => (window as unknown as { got: string[] }).got)).toEqual([
    'kept',
  ]);
});

test('a failed call rejects with the error text', async ({ page, relay }) => {
  await page.goto(relay.url);
  const rejection = await page.evaluate(() =>
    window.kestrava!.App!.SetGatewayConfig!().then(
      () => 'resolved',
      (e: unknown) => e,
    ),
  );
  expect(rejection).toMatch(/^SetGatewayConfig takes 1 argument/);
});

test.describe('without the bound object', () => {
  test.use({ relayOptions: { injectBridge: false } });

  test('the card says the application is not ready', async ({ page, relay }) => {
    await page.goto(relay.url);
    await expect(
      page.getByText('Không tải được cấu hình: Ứng dụng chưa sẵn sàng — vui lòng thử lại.'),
    ).toBeVisible();
  });
});
