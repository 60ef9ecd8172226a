// The "Windows" tab in Chromium against a real bridge, the engine stand-ins and the
// distribution service stand-in: a first start on an empty machine, a failed download, and
// LAN sharing inside network namespaces of our own.
import { test as base, expect, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, bridgePath, distDir } from './fixtures';
import {
  binDirOf,
  bridgeInNamespace,
  freePort,
  killUnder,
  makeAppData,
  processesUnder,
  startDistribution,
  type Distribution,
} from './local-world.mjs';
import { DEFAULT_GATEWAY_CONFIG } from '../../src/test-fixtures';
import { startRelay, type StartedRelay } from './relay.mjs';

const PACKAGE_ROUTE = '/packages/kestrava-windows-amd64.zip';

interface World {
  dist: Distribution;
  relay: StartedRelay;
  appData: string;
  panelPort: number;
}

// Every engine a test launched is stopped through the bridge, and whatever still runs from the
// test's own folder is killed by pid. Stop is only asked for when something of ours runs: with
// no PID file it would fall back to killing every engine on the machine by image name.
async function shutDown(relay: StartedRelay, appData: string) {
  if (processesUnder(appData).length > 0) await relay.call('Stop');
  await relay.stop();
  killUnder(appData);
  rmSync(appData, { recursive: true, force: true });
}

const test = base.extend<{ world: World }>({
  world: async ({ page }, use) => {
    const bridge = bridgePath();
    const dist = await startDistribution(binDirOf(bridge));
    const appData = makeAppData(dist.host);
    const relay = await startRelay({
      bridgePath: bridge,
      distDir,
      localAppData: appData,
      distributionHost: dist.host,
      env: { SSL_CERT_FILE: dist.caFile },
    });
    // A panel port of our own, so parallel runs on this machine never meet.
    const panelPort = await freePort();
    const saved = await relay.call('SetGatewayConfig', [{ ...DEFAULT_GATEWAY_CONFIG, panelPort }]);
    expect(saved.result).toMatchObject({ ok: true });
    await page.addInitScript(relay.initScript());
    try {
      await use({ dist, relay, appData, panelPort });
    } finally {
      await shutDown(relay, appData);
      await dist.stop();
    }
  },
});

const statusLabel = (page: Page) => page.getByTestId('status').locator('.label');
const statusDetail = (page: Page) => page.getByTestId('status').locator('.detail');
const toast = (page: Page) => page.getByRole('status');

async function shot(page: Page, name: string) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, name), fullPage: true });
}

// Records each phase the progress card shows, however briefly.
async function recordPhases(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { phases: string[] }).phases = seen;
    const note = () => {
      const phase = document.querySelector('[data-testid=progress]')?.getAttribute('data-phase');
      if (phase && seen[seen.length - 1] !== phase) seen.push(phase);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
}

test('first start on an empty folder: download, verify, unpack, run, then stop', async ({
  page,
  world,
}) => {
  test.setTimeout(90_000);
  const { dist, relay, appData, panelPort } = world;
  // A newer release is announced, and the package pauses after its first 64 KiB so the
  // download can be seen under way.
  dist.control({ version: '1.5.0', routes: { [PACKAGE_ROUTE]: { hold: true } } });
  dist.hold(true);

  await page.goto(relay.url);
  await expect(statusLabel(page)).toHaveText('Đã dừng');
  await expect(statusDetail(page)).toHaveText(`mihomo · https://127.0.0.1:${panelPort}`);
  await expect(page.getByTestId('missing-engine').locator('div')).toHaveText(
    'Chưa có mihomo. Nhấn Khởi động để tự động tải về thư mục cố định, hoặc chỉ định đường dẫn có sẵn trong Cài đặt.',
  );
  await expect(page.getByRole('button', { name: 'Khởi động lại' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Mở bảng điều khiển ↗' })).toBeDisabled();
  await expect(page.getByTestId('update-banner')).toHaveCount(0);
  await page.getByRole('button', { name: 'Xem' }).click();
  await expect(
    page.getByText('Chưa có — mật khẩu được tạo sau lần khởi động đầu tiên của dịch vụ.'),
  ).toBeVisible();
  await shot(page, 'local-empty.png');

  await recordPhases(page);
  const start = page.getByRole('button', { name: 'Khởi động', exact: true });
  await start.click();
  const card = page.getByTestId('progress');
  await expect(card).toContainText('Đang tải mihomo');
  await expect(card).toHaveText(/^Đang tải mihomo(\d+%)?Đang tải… · 0\.\d MB \/ \d+\.\d MB$/);
  await expect(page.getByTestId('missing-engine')).toHaveCount(0);
  await expect(start).toBeDisabled();
  await shot(page, 'local-downloading.png');
  dist.hold(false);

  await expect(statusLabel(page)).toHaveText('Đang chạy', { timeout: 40_000 });
  await expect(statusDetail(page)).toHaveText(
    `Kestrava 1.4.2 · mihomo v1.19.0-standin · https://127.0.0.1:${panelPort}`,
  );
  await expect(toast(page)).toHaveText('Đã khởi động dịch vụ.');
  await expect(card).toHaveCount(0);
  const phases = await page.evaluate(() => (window as unknown as { phases: string[] }).phases);
  expect(phases).toEqual(['download', 'verify', 'extract']);
  await expect(page.getByTestId('missing-engine')).toHaveCount(0);

  // The engine now runs from the fixed folder: the buttons follow.
  await expect(start).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Dừng', exact: true })).toBeEnabled();
  await expect(page.getByRole('button', { name: 'Khởi động lại' })).toBeEnabled();

  // The newer manifest shows once the running engine reports its version.
  await expect(page.getByTestId('update-banner')).toContainText(
    'Có bản cập nhật 1.5.0 (đang dùng 1.4.2).',
  );

  // The engine wrote its first admin password.
  const status = (await relay.call('GetStatus')).result as { dataDir: string };
  const pw = readFileSync(join(status.dataDir, 'initial-admin-password.txt'), 'utf8').trim();
  await page.getByRole('button', { name: 'Xem' }).click();
  await expect(page.locator('.pwbox code')).toHaveText(`admin / ${pw}`);

  // Port check: the panel listens on our port; the PID is the launched engine's.
  await page.getByRole('button', { name: '🔌 Kiểm tra cổng' }).click();
  const rows = page.getByTestId('ports').locator('.portrow');
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(0)).toHaveText(`${panelPort}Panel (HTTPS)đang nghe`);
  await expect(rows.nth(1)).toContainText('9090mihomo API');
  await expect(rows.nth(2)).toContainText('7890mihomo proxy');
  const [enginePid] = processesUnder(appData).filter((pid) =>
    readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('-panel'),
  );
  await expect(page.getByTestId('ports')).toContainText(`Process ID: ${enginePid}`);

  // The panel button asks the shell to open the engine's address.
  await page.getByRole('button', { name: 'Mở bảng điều khiển ↗' }).click();
  await expect
    .poll(() => relay.events.filter((e) => e.event === '$open-url').map((e) => e.data))
    .toEqual([`https://127.0.0.1:${panelPort}`]);

  // Settings: the installed engine with mihomo beside it, and the manual update check.
  await page.getByRole('button', { name: 'Cài đặt' }).first().click();
  const settings = page.getByTestId('settings');
  await expect(settings).toContainText('Đã tìm thấy mihomo.exe trong cùng thư mục.');
  await expect(settings.locator('.path')).toHaveText(/\/Kestrava\/bin\/kestrava\.exe$/);
  await settings.getByRole('button', { name: 'Kiểm tra cập nhật' }).click();
  await expect(toast(page)).toHaveText('Có bản mới: 1.5.0');
  await page.getByRole('button', { name: 'Mở bảng điều khiển ↗' }).scrollIntoViewIfNeeded();
  await shot(page, 'local-running.png');

  await page.getByRole('button', { name: 'Dừng', exact: true }).click();
  await expect(toast(page)).toHaveText('Đã dừng dịch vụ.', { timeout: 15_000 });
  await expect(statusLabel(page)).toHaveText('Đã dừng');
  await expect(start).toBeEnabled();
  expect(processesUnder(appData)).toEqual([]);
});

test('a package whose digest does not match keeps the red card with the message', async ({
  page,
  world,
}) => {
  const { dist, relay } = world;
  const message = 'SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.';
  dist.control({ digest: 'wrong' });
  await page.goto(relay.url);
  await expect(statusLabel(page)).toHaveText('Đã dừng');
  const start = page.getByRole('button', { name: 'Khởi động', exact: true });
  await start.click();
  await expect(toast(page)).toHaveText(message);
  const card = page.getByTestId('progress');
  await expect(card).toHaveClass(/danger-zone/);
  await expect(card).toHaveText('Không thể tải mihomo' + message);
  await expect(start).toBeEnabled();
  await shot(page, 'local-download-error.png');

  // It outlives the status refreshes, and nothing was installed.
  await page.waitForTimeout(3500);
  await expect(card).toHaveText('Không thể tải mihomo' + message);
  await expect(page.getByTestId('missing-engine')).toHaveCount(0);
  const state = (await relay.call('GetResourceState')).result as { ready: boolean };
  expect(state.ready).toBe(false);
});

test.describe('LAN sharing', () => {
  // The bridge runs in a network namespace; no engine or distribution service is needed.
  const lanTest = base.extend<{ lan: { address: string | null }; lanRelay: StartedRelay }>({
    lan: [{ address: null }, { option: true }],
    lanRelay: async ({ page, lan }, use) => {
      const appData = mkdtempSync(join(tmpdir(), 'kestrava-lan-'));
      const script = bridgeInNamespace(bridgePath(), lan.address, appData);
      const relay = await startRelay({ bridgePath: script, distDir, localAppData: appData });
      await page.addInitScript(relay.initScript());
      try {
        await use(relay);
      } finally {
        await shutDown(relay, appData);
      }
    },
  });
  const gatewayFile = (relay: StartedRelay) =>
    join(relay.localAppData, 'Kestrava/config/gateway.json');

  lanTest.describe('with a private address', () => {
    lanTest.use({ lan: { address: '10.77.0.2' } });

    lanTest('switching on and off rewrites the configuration and the card', async ({
      page,
      lanRelay,
    }) => {
      await page.goto(lanRelay.url);
      const box = page.getByRole('checkbox', { name: /Chia sẻ trong mạng LAN/ });
      const line = page.locator('.lanline');
      const panelHost = page.getByLabel('Host bảng điều khiển');
      await expect(line).toHaveText(
        'Tự lấy IP nội bộ của máy (10.77.0.2) làm địa chỉ bảng điều khiển và cổng proxy thay cho 127.0.0.1.',
      );
      await expect(page.getByRole('button', { name: '10.77.0.2 (lan0)' })).toBeVisible();
      await expect(panelHost).toHaveValue('127.0.0.1');

      await box.click();
      await expect(toast(page)).toContainText(
        'Đã bật chia sẻ trong mạng LAN — panel và proxy sẽ dùng IP 10.77.0.2 (thay cho 127.0.0.1).',
      );
      await expect(box).toBeChecked();
      await expect(line).toHaveText(
        'Bảng điều khiển và cổng proxy đang dùng IP nội bộ 10.77.0.2 — thiết bị khác trong LAN kết nối được. Khởi động lại để áp dụng.',
      );
      await expect(panelHost).toHaveValue('10.77.0.2');
      await expect(page.getByRole('button', { name: '10.77.0.2 (lan0)' })).toHaveClass(/\bon\b/);
      expect(JSON.parse(readFileSync(gatewayFile(lanRelay), 'utf8'))).toMatchObject({
        panelHost: '10.77.0.2',
        proxyHost: '10.77.0.2',
        connectHost: '10.77.0.2',
        lanPublic: true,
      });
      await shot(page, 'local-lan-on.png');

      await box.click();
      await expect(toast(page)).toContainText('Đã tắt chia sẻ LAN — panel và proxy trở lại 127.0.0.1');
      await expect(box).not.toBeChecked();
      await expect(panelHost).toHaveValue('127.0.0.1');
      expect(JSON.parse(readFileSync(gatewayFile(lanRelay), 'utf8'))).toMatchObject({
        panelHost: '127.0.0.1',
        connectHost: '',
        lanPublic: false,
      });
    });
  });

  lanTest('without a LAN address the switch is refused and stays off', async ({
    page,
    lanRelay,
  }) => {
    await page.goto(lanRelay.url);
    const box = page.getByRole('checkbox', { name: /Chia sẻ trong mạng LAN/ });
    await expect(page.locator('.chips button')).toHaveText(['Tự động', '127.0.0.1 (chỉ máy này)']);
    await expect(page.locator('.lanline')).toHaveText(
      'Tự lấy IP nội bộ của máy làm địa chỉ bảng điều khiển và cổng proxy thay cho 127.0.0.1.',
    );
    await box.click();
    await expect(toast(page)).toHaveText(
      'Không tìm thấy địa chỉ IP nội bộ (LAN) trên máy này. Hãy kiểm tra kết nối Wi\u2011Fi/Ethernet rồi thử lại.',
    );
    await expect(box).toBeEnabled();
    await expect(box).not.toBeChecked();
    expect(() => readFileSync(gatewayFile(lanRelay))).toThrow();
  });
});
