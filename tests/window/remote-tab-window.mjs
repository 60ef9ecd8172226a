// The "Linux (VPS)" tab in the real window under a virtual display, against the SSH test server
// and the distribution stand-in: first connection with the host-key card, install until the
// service runs, publish the panel and the proxy, take them back, and open the panel through
// the tunnel. Screenshots of each main screen go to test-artifacts/window-remote-*.png.
// Usage: node remote-tab-window.mjs <build dir>   (inside a network namespace of its own, with
// DISPLAY naming a running X server; scripts/test-suites/remote-window.sh does both)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { artifacts, check, expect, failure, finish } from './checks.mjs';
import { sleep, startSession, waitFor } from './webdriver.mjs';
import { currentNetwork, startRemoteWorld } from '../../frontend/tests/browser/remote-world.mjs';

const build = path.resolve(process.argv[2] || 'build');
const bin = path.join(build, 'bin');

// A WebKitGTK screenshot waits for the next frame, and this tab draws none while it waits for
// the user (it never polls): a faint pixel shown for a moment brings one.
async function screenshot(s, name) {
  await sleep(300); // let the last frame settle
  await s.run(`setTimeout(() => {
      const d = document.createElement('div');
      d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:rgba(0,0,0,.004);pointer-events:none';
      document.body.appendChild(d);
      setTimeout(() => d.remove(), 400);
    }, 50);
    return true;`);
  const png = await s.cmd('GET', '/screenshot');
  writeFileSync(path.join(artifacts, name), Buffer.from(png, 'base64'));
}

const readTab = (s) =>
  s.run(`const q = (sel) => document.querySelector(sel);
    return {
      label: q('[data-testid=status] .label')?.textContent ?? '',
      connbar: q('[data-testid=connbar]')?.textContent ?? '',
      trust: q('[data-testid=fingerprint]')?.textContent ?? '',
      exposure: q('[data-testid=exposure]')?.textContent ?? '',
      pending: !!q('[data-testid=pending]'),
      confirm: q('[data-testid=confirm-publish]') ? 'publish' : q('[data-testid=confirm-unpublish]') ? 'unpublish' : '',
      panelHost: Array.from(document.querySelectorAll('label.field')).find((l) => l.textContent.startsWith('Host bảng điều khiển'))?.querySelector('input')?.value ?? '',
      toast: q('.toast')?.textContent ?? '',
    };`);

async function element(s, what, xpath) {
  return waitFor(what, async () =>
    Object.values(await s.cmd('POST', '/element', { using: 'xpath', value: xpath }))[0],
  );
}

// To the middle of the view first: at the bottom edge a toast may lie over the element, as it
// would for a user, who scrolls before clicking.
async function centre(s, xpath) {
  const find = `document.evaluate(${JSON.stringify(xpath)}, document, null, 9, null).singleNodeValue`;
  await s.run(`${find}?.scrollIntoView({ block: 'center' }); return true;`);
}

async function clickButton(s, text) {
  const xpath = `//button[normalize-space(.)='${text}']`;
  const el = await element(s, `the button "${text}"`, xpath);
  await centre(s, xpath);
  await s.cmd('POST', `/element/${el}/click`, {});
}

async function clickBox(s, title) {
  const xpath = `//label[.//span[normalize-space(.)='${title}']]//input`;
  const el = await element(s, `the box "${title}"`, xpath);
  await centre(s, xpath);
  await s.cmd('POST', `/element/${el}/click`, {});
}

async function typeInto(s, label, text) {
  const el = await element(s, `the field "${label}"`, `//label[span[normalize-space(.)='${label}']]//input`);
  await s.cmd('POST', `/element/${el}/clear`, {});
  await s.cmd('POST', `/element/${el}/value`, { text });
}

async function until(s, what, pred, timeoutMs = 20000) {
  return waitFor(what, async () => {
    const t = await readTab(s);
    return pred(t) ? t : null;
  }, timeoutMs, 100);
}

const world = await startRemoteWorld(path.join(bin, 'kestrava-bridge'), { network: currentNetwork() });
const { host } = world;
let s;
try {
  s = await startSession(path.join(bin, 'kestrava-manager'), {
    ...process.env,
    LOCALAPPDATA: world.appData,
    SSL_CERT_FILE: world.dist.caFile,
    KESTRAVA_AUTOMATION: '1',
  });
  await waitFor('the page', () => s.run('return document.readyState === "complete" && !!window.kestrava'));
  const user = host.values.SUDO_PASS_USER;

  await check('first connection: the host-key card names the server key, then the connection', async () => {
    await clickButton(s, '🐧 Linux (VPS)');
    await typeInto(s, 'Địa chỉ IP / hostname VPS', host.addr);
    await typeInto(s, 'Tài khoản', user);
    await typeInto(s, 'Mật khẩu SSH', host.values.SUDO_PASS_PASSWORD);
    await screenshot(s, 'window-remote-form.png');
    await clickButton(s, 'Kết nối');
    const t = await until(s, 'the trust card', (t) => t.trust !== '');
    expect(t.trust === host.fingerprint, `fingerprint "${t.trust}", server "${host.fingerprint}"`);
    await screenshot(s, 'window-remote-trust.png');
    await clickButton(s, 'Tin cậy & kết nối');
    const c = await until(s, 'the connected screen', (t) => t.label === 'Chưa cài đặt', 30000);
    expect(c.connbar.startsWith(`${user}@${host.addr} :22`), `connection bar "${c.connbar}"`);
    await screenshot(s, 'window-remote-connected.png');
  });

  await check('install: the service ends on "Đang chạy"', async () => {
    await clickButton(s, '⬇ Cài đặt Kestrava lên VPS');
    await until(s, 'the running service', (t) => t.label === 'Đang chạy', 240000);
    await until(s, 'the install message', (t) => t.toast === 'Đã cài đặt/cập nhật Kestrava trên VPS.', 5000);
    await until(s, 'the configuration', (t) => t.panelHost === '127.0.0.1');
    await screenshot(s, 'window-remote-running.png');
  });

  await check('publish after its confirmation, then take both back', async () => {
    // The saved choices start as "public": the note says the server differs.
    await until(s, 'the pending note', (t) => t.pending && t.exposure.includes('Hiện: chỉ truy cập qua SSH tunnel.'));
    await clickButton(s, 'Áp dụng');
    await until(s, 'the publish confirmation', (t) => t.confirm === 'publish');
    await screenshot(s, 'window-remote-publish-confirm.png');
    await clickButton(s, 'Công khai');
    const t = await until(s, 'the public panel', (t) => t.panelHost === '0.0.0.0' && !t.pending, 120000);
    expect(t.exposure.includes(`Hiện: đang công khai tại ${host.addr}.`), `exposure "${t.exposure}"`);
    await until(s, 'the running service', (t) => t.label === 'Đang chạy', 60000);
    await screenshot(s, 'window-remote-published.png');

    await clickBox(s, 'Công khai bảng điều khiển');
    await clickBox(s, 'Công khai cổng proxy (20000–30000)');
    await clickButton(s, 'Áp dụng');
    const back = await until(s, 'the panel back on loopback', (t) => t.panelHost === '127.0.0.1' && !t.pending, 120000);
    expect(back.confirm === '', 'no confirmation without an allow list');
    expect(back.exposure.includes('Hiện: chỉ truy cập qua SSH tunnel.'), `exposure "${back.exposure}"`);
    await screenshot(s, 'window-remote-private.png');
  });

  await check('the panel through the SSH tunnel answers on this PC', async () => {
    await clickButton(s, 'Mở bảng điều khiển (qua SSH tunnel) ↗');
    await until(s, 'the tunnel message', (t) => t.toast.startsWith('Đã mở SSH tunnel.'), 30000);
    const health = execFileSync('curl', ['-ksS', '--max-time', '10', 'https://127.0.0.1:18443/api/health'], {
      encoding: 'utf8',
    });
    expect(health.length > 0, 'the tunnel gave no answer');
  });
} catch (e) {
  failure('remote window', e, s ? s.log() : '');
} finally {
  if (s) await s.end();
  await world.stop();
}

finish();
