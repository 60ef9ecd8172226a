// The "Windows" tab in the real window under a virtual display, with the engine and
// distribution stand-ins: "Khởi động" on an empty machine downloads, unpacks and runs the
// engine, and the status bar ends on "Đang chạy" with the stand-in's versions. A second
// window shows a download whose digest does not match. Screenshots of each state go to
// test-artifacts/.
// Usage: node local-tab-window.mjs <build dir>   (DISPLAY must name a running X server)
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { artifacts, check, expect, failure, finish } from './checks.mjs';
import { sleep, startSession, waitFor } from './webdriver.mjs';
import {
  freePort,
  killUnder,
  makeAppData,
  processesUnder,
  startDistribution,
} from '../../frontend/tests/browser/local-world.mjs';

const build = path.resolve(process.argv[2] || 'build');
const bin = path.join(build, 'bin');


async function screenshot(s, name) {
  await sleep(250); // let the last frame settle (bar easing, toast)
  const png = await s.cmd('GET', '/screenshot');
  writeFileSync(path.join(artifacts, name), Buffer.from(png, 'base64'));
}

// The tab's visible state, read from the page.
const readTab = (s) =>
  s.run(`const q = (sel) => document.querySelector(sel);
    return {
      label: q('[data-testid=status] .label')?.textContent ?? '',
      detail: q('[data-testid=status] .detail')?.textContent ?? '',
      phase: q('[data-testid=progress]')?.getAttribute('data-phase') ?? '',
      progress: q('[data-testid=progress]')?.textContent ?? '',
      toast: q('.toast')?.textContent ?? '',
      ports: Array.from(document.querySelectorAll('.portrow')).map((r) => r.textContent),
      password: q('.pwbox code')?.textContent ?? '',
    };`);

async function clickButton(s, text) {
  const el = await waitFor(`the button "${text}"`, async () =>
    Object.values(
      await s.cmd('POST', '/element', {
        using: 'xpath',
        value: `//button[normalize-space(.)='${text}']`,
      }),
    )[0],
  );
  await s.cmd('POST', `/element/${el}/click`, {});
}

async function scrollTo(s, selector) {
  await s.run(`document.querySelector(${JSON.stringify(selector)})?.scrollIntoView({ block: 'center' }); return true;`);
}

// An engine left behind is stopped through a bridge on the same folder (the PID file names
// it), and whatever still runs from that folder is killed by pid.
async function stopEngines(appData) {
  if (processesUnder(appData).length > 0) {
    const bridge = spawn(path.join(bin, 'kestrava-bridge'), [], {
      env: { ...process.env, LOCALAPPDATA: appData },
      stdio: ['pipe', 'ignore', 'inherit'],
    });
    bridge.stdin.end('{"id":1,"method":"Stop"}\n');
    await new Promise((r) => bridge.once('exit', r));
  }
  killUnder(appData);
}

async function openWindow(dist, appData) {
  const env = {
    ...process.env,
    LOCALAPPDATA: appData,
    SSL_CERT_FILE: dist.caFile,
    KESTRAVA_AUTOMATION: '1',
  };
  const s = await startSession(path.join(bin, 'kestrava-manager'), env);
  await waitFor('the page', () => s.run('return document.readyState === "complete" && !!window.kestrava'));
  return s;
}

// A panel port of our own, written where the manager reads its gateway configuration.
async function usePanelPort(appData) {
  const port = await freePort();
  const dir = path.join(appData, 'Kestrava/config');
  mkdirSync(dir, { recursive: true });
  const cfg = {
    panelHost: '127.0.0.1',
    panelPort: port,
    proxyHost: '127.0.0.1',
    connectHost: '',
    panelAllowCIDR: '',
    nativeInbound: false,
    tlsCertFile: '',
    tlsKeyFile: '',
    lanPublic: false,
  };
  writeFileSync(path.join(dir, 'gateway.json'), JSON.stringify(cfg, null, 2));
  return port;
}

const dist = await startDistribution(bin);
const worlds = [];
try {
  // --- first start on an empty folder ---
  {
    const appData = makeAppData(dist.host);
    worlds.push(appData);
    const port = await usePanelPort(appData);
    // Slow enough for the download to be seen, fast enough to stay short.
    dist.control({ routes: { '/packages/kestrava-windows-amd64.zip': { rate: 700000 } } });
    let s;
    try {
      s = await openWindow(dist, appData);
      await check('an empty machine: stopped, with the missing-engine banner', async () => {
        await waitFor('the stopped status', async () => (await readTab(s)).label === 'Đã dừng');
        const t = await readTab(s);
        expect(t.detail === `mihomo · https://127.0.0.1:${port}`, `detail "${t.detail}"`);
        const banner = await s.run(`return document.querySelector('[data-testid=missing-engine]')?.textContent ?? ''`);
        expect(banner.startsWith('Chưa có mihomo. Nhấn Khởi động'), `banner "${banner}"`);
        await screenshot(s, 'window-local-empty.png');
      });

      await check('"Khởi động" downloads, verifies, unpacks and ends on "Đang chạy" with the versions', async () => {
        await s.run(`window.__phases = [];
          new MutationObserver(() => {
            const p = document.querySelector('[data-testid=progress]')?.getAttribute('data-phase');
            if (p && window.__phases[window.__phases.length - 1] !== p) window.__phases.push(p);
          }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
          return true;`);
        await clickButton(s, 'Khởi động');
        await waitFor('the download under way', async () => {
          const t = await readTab(s);
          const m = t.progress.match(/^Đang tải mihomo(\d+)%/);
          return t.phase === 'download' && m && Number(m[1]) >= 30;
        }, 20000, 20);
        await screenshot(s, 'window-local-downloading.png');
        const t = await waitFor('the running status', async () => {
          const now = await readTab(s);
          return now.label === 'Đang chạy' ? now : null;
        }, 45000, 100);
        const want = `Kestrava 1.4.2 · mihomo v1.19.0-standin · https://127.0.0.1:${port}`;
        expect(t.detail === want, `detail "${t.detail}", wanted "${want}"`);
        expect(t.phase === '', `progress card still shown: ${t.progress}`);
        const phases = await s.run('return window.__phases');
        expect(JSON.stringify(phases) === '["download","verify","extract"]', `phases ${phases}`);
        await waitFor('the start message', async () => (await readTab(s)).toast === 'Đã khởi động dịch vụ.');
        await screenshot(s, 'window-local-running.png');
      });

      await check('password and port check after the first start', async () => {
        await clickButton(s, 'Xem');
        await waitFor('the password', async () => /^admin \/ \S+$/.test((await readTab(s)).password));
        await clickButton(s, '🔌 Kiểm tra cổng');
        const t = await waitFor('the port rows', async () => {
          const now = await readTab(s);
          return now.ports.length === 3 ? now : null;
        });
        expect(t.ports[0] === `${port}Panel (HTTPS)đang nghe`, `first row "${t.ports[0]}"`);
        await scrollTo(s, '[data-testid=ports]');
        await screenshot(s, 'window-local-tools.png');
      });

      await check('the manual update check finds a newer release and shows the banner', async () => {
        dist.control({ version: '1.5.0' });
        await scrollTo(s, '[data-testid=status]');
        await clickButton(s, '⚙');
        await clickButton(s, 'Kiểm tra cập nhật');
        await waitFor('the update message', async () => (await readTab(s)).toast === 'Có bản mới: 1.5.0');
        const banner = await s.run(`return document.querySelector('[data-testid=update-banner]')?.textContent ?? ''`);
        expect(banner.startsWith('Có bản cập nhật 1.5.0 (đang dùng 1.4.2).'), `banner "${banner}"`);
        await scrollTo(s, '[data-testid=status]');
        await screenshot(s, 'window-local-update.png');
        await scrollTo(s, '[data-testid=settings]');
        await screenshot(s, 'window-local-settings.png');
      });

      await check('"Dừng" stops the engine', async () => {
        await scrollTo(s, '[data-testid=status]');
        await clickButton(s, 'Dừng');
        await waitFor('the stopped status', async () => (await readTab(s)).label === 'Đã dừng', 15000);
        await waitFor('the engine to go', () => processesUnder(appData).length === 0, 5000);
      });
    } catch (e) {
      failure('first-start window', e, s ? s.log() : '');
    } finally {
      if (s) await s.end();
      await stopEngines(appData);
    }
  }

  // --- a package whose digest does not match ---
  {
    const appData = makeAppData(dist.host);
    worlds.push(appData);
    await usePanelPort(appData);
    dist.control({ digest: 'wrong' });
    let s;
    try {
      s = await openWindow(dist, appData);
      await check('a wrong digest leaves the red card with the message', async () => {
        await waitFor('the stopped status', async () => (await readTab(s)).label === 'Đã dừng');
        await clickButton(s, 'Khởi động');
        const message = 'SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.';
        const t = await waitFor('the error card', async () => {
          const now = await readTab(s);
          return now.phase === 'error' && now.toast === message ? now : null;
        }, 20000);
        expect(t.progress === 'Không thể tải mihomo' + message, `card "${t.progress}"`);
        await screenshot(s, 'window-local-error.png');
      });
    } catch (e) {
      failure('digest window', e, s ? s.log() : '');
    } finally {
      if (s) await s.end();
      await stopEngines(appData);
    }
  }
} finally {
  await dist.stop();
  for (const dir of worlds) rmSync(dir, { recursive: true, force: true });
}

finish();
