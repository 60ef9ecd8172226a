// The real window under a virtual display, driven through WebKitWebDriver: it opens as the
// product describes, shows the page, carries calls and events through the real WebKit bridge,
// and closes cleanly while a call is still running.
// Usage: node window-test.mjs <build dir>   (DISPLAY must name a running X server)
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { artifacts, check, expect, failure, finish } from './checks.mjs';
import { alive, freePort, sleep, startSession, waitFor, xWindows } from './webdriver.mjs';

const build = path.resolve(process.argv[2] || 'build');
const manager = path.join(build, 'bin/kestrava-manager');
const TITLE = 'Kestrava Manager';


// The window's icons as the desktop sees them (_NET_WM_ICON): [{size, pixels (ARGB)}].
function windowIcons(id) {
  const out = execFileSync('xprop', ['-len', '100000000', '-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'],
    { encoding: 'utf8', maxBuffer: 64 << 20 });
  const values = out.slice(out.indexOf('=') + 1).split(',').map((v) => Number(v.trim()));
  const icons = [];
  for (let i = 0; i + 2 <= values.length && values[i] > 0; ) {
    const size = values[i];
    icons.push({ size, pixels: values.slice(i + 2, i + 2 + size * values[i + 1]) });
    i += 2 + size * values[i + 1];
  }
  return icons;
}

// Names of every bound method, as the stdio host lists them from the same registry.
async function registryMethods() {
  const bridge = spawn(path.join(build, 'bin/kestrava-bridge'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  bridge.stdout.on('data', (d) => (out += d));
  bridge.stdin.end('{"id":1,"method":"$methods"}\n');
  await new Promise((r) => bridge.once('exit', r));
  return JSON.parse(out.split('\n')[0]).result;
}

const home = mkdtempSync(path.join(tmpdir(), 'kestrava-window-'));
const stateDir = path.join(home, 'Kestrava/manager');
const gatewayFile = path.join(home, 'Kestrava/config/gateway.json');
mkdirSync(stateDir, { recursive: true });
// A distribution host of our own shows that the page gets the setting through the bridge.
writeFileSync(path.join(stateDir, 'manager-settings.json'), '{\n  "binaryPath": "",\n  "distributionHost": "dist.test:8443"\n}');

// The engine and mihomo stand-ins where the manager looks for them, so that Start needs no
// download.
const binDir = path.join(home, 'Kestrava/bin');
mkdirSync(binDir, { recursive: true });
for (const exe of ['kestrava.exe', 'mihomo.exe']) copyFileSync(path.join(build, 'bin', exe), path.join(binDir, exe));
const panelPort = await freePort();

// Processes running an executable from our folder: engines this test started.
function ourProcesses() {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`).startsWith(home + '/')) pids.push(Number(name));
    } catch {
      // gone meanwhile, or not readable
    }
  }
  return pids;
}

// The file dialog keeps its own preferences through dconf, which has no session bus here.
const env = { ...process.env, LOCALAPPDATA: home, KESTRAVA_AUTOMATION: '1', GSETTINGS_BACKEND: 'memory' };
let s;
try {
  s = await startSession(manager, env);
  await waitFor('the page', () => s.run('return document.readyState === "complete" && !!window.kestrava'));

  await check('the window opens titled "Kestrava Manager" at 520x680 with its icon', async () => {
    const wins = await waitFor('the window', () => xWindows(TITLE).filter((w) => w.width > 100));
    expect(wins.length === 1, `one window, found ${JSON.stringify(wins)}`);
    expect(wins[0].width === 520 && wins[0].height === 680, `size ${wins[0].width}x${wins[0].height}`);
    const rect = await s.cmd('GET', '/window/rect');
    expect(rect.width === 520 && rect.height === 680, `driver sees ${JSON.stringify(rect)}`);
    const icons = windowIcons(wins[0].id);
    expect(JSON.stringify(icons.map((i) => i.size)) === '[256,128,64,48,32,16]',
      `icon sizes ${icons.map((i) => i.size)}`);
    // The logo tile: rounded (transparent corner), blue-to-violet fill, a white letter.
    const big = icons[0];
    const at = (x, y) => big.pixels[y * big.size + x];
    const argb = (p) => [p >>> 24, (p >>> 16) & 255, (p >>> 8) & 255, p & 255];
    expect(argb(at(0, 0))[0] === 0, 'transparent corner');
    const [a, r, g, b] = argb(at(128, 8));
    expect(a === 255 && b === 255 && r < 0x7d && g > 0x5c, `tile colour ${[a, r, g, b]}`);
    expect(big.pixels.some((p) => p >>> 0 === 0xffffffff), 'a white letter');
  });

  await check('the window cannot be made smaller than 440x600', async () => {
    await s.cmd('POST', '/window/rect', { width: 300, height: 300 });
    const rect = await waitFor('the resize', async () => {
      const r = await s.cmd('GET', '/window/rect');
      return r.width !== 520 || r.height !== 680 ? r : null;
    }, 3000).catch(() => s.cmd('GET', '/window/rect'));
    expect(rect.width >= 440 && rect.height >= 600, `shrunk to ${rect.width}x${rect.height}`);
    await s.cmd('POST', '/window/rect', { width: 520, height: 680 });
  });

  await check('the embedded page renders in the dark theme', async () => {
    const page = await waitFor('the header', () =>
      s.run(`const text = document.body.innerText;
             return text.includes('Kestrava Manager') && text.includes('Windows') ? {
               title: document.title, text, href: location.href,
               bg: getComputedStyle(document.body).backgroundColor,
               styled: document.styleSheets.length } : null;`));
    expect(page.title === TITLE, `document title ${page.title}`);
    expect(page.href.startsWith('kestrava://app/'), `served from ${page.href}`);
    expect(page.bg === 'rgb(17, 18, 23)', `background ${page.bg}`);
    expect(page.text.includes('Linux (VPS)'), 'both tabs');
    expect(page.text.includes('dist.test:8443'), 'the distribution host from the settings');
    await sleep(300);
    const png = await s.cmd('GET', '/screenshot');
    writeFileSync(path.join(artifacts, 'window.png'), Buffer.from(png, 'base64'));
    // The rest of the page, down to the footer.
    await s.run('window.scrollTo(0, document.body.scrollHeight); return true;');
    await sleep(200);
    const bottom = await s.cmd('GET', '/screenshot');
    writeFileSync(path.join(artifacts, 'window-bottom.png'), Buffer.from(bottom, 'base64'));
    await s.run('window.scrollTo(0, 0); return true;');
  });

  await check('the bridge offers exactly the registry and the distribution host', async () => {
    const expected = (await registryMethods()).slice().sort();
    const got = await s.run(`return {
      methods: Object.keys(window.kestrava.App).sort(),
      host: window.kestrava.distributionHost,
      types: [typeof window.kestrava.runtime.EventsOn, typeof window.kestrava.runtime.EventsOff] };`);
    expect(JSON.stringify(got.methods) === JSON.stringify(expected),
      `page has ${got.methods.join(',')}; registry ${expected.join(',')}`);
    expect(got.host === 'dist.test:8443', `distributionHost ${got.host}`);
    expect(got.types.every((t) => t === 'function'), 'EventsOn/EventsOff');
  });

  await check('saving the configuration card writes gateway.json through the bridge', async () => {
    const input = await waitFor('the port field', async () =>
      Object.values(await s.cmd('POST', '/element', {
        using: 'xpath', value: "//label[contains(., 'Cổng bảng điều khiển')]//input" }))[0]);
    // Typing gives the page ordinary key and input events.
    await s.cmd('POST', `/element/${input}/clear`, {});
    await s.cmd('POST', `/element/${input}/value`, { text: String(panelPort) });
    const save = await waitFor('the save button', async () =>
      Object.values(await s.cmd('POST', '/element', {
        using: 'xpath', value: "//button[normalize-space(.)='Lưu cấu hình']" }))[0]);
    await waitFor('the save button to be enabled', () => s.cmd('GET', `/element/${save}/enabled`), 3000)
      .catch(async (e) => {
        throw new Error(`${e.message}; port field holds ${await s.cmd('GET', `/element/${input}/property/value`)}`);
      });
    await s.cmd('POST', `/element/${save}/click`, {});
    const saved = await waitFor('gateway.json', () => JSON.parse(readFileSync(gatewayFile, 'utf8')));
    expect(saved.panelPort === panelPort, `gateway.json has ${JSON.stringify(saved)}`);
    // The page reloads the saved record; calls made together all come back.
    const ports = await s.run(`const all = await Promise.all(
      Array.from({ length: 20 }, () => window.kestrava.App.GetGatewayConfig()));
      return all.map((c) => c.panelPort);`);
    expect(ports.length === 20 && ports.every((p) => p === panelPort), `overlapping calls gave ${ports}`);
  });

  await check('a failed call rejects with the error text', async () => {
    const r = await s.run(`return window.kestrava.App.SetGatewayConfig().then(
      () => 'resolved', (e) => ({ type: typeof e, text: e }));`);
    expect(r.type === 'string' && /takes 1 argument/.test(r.text), `rejection ${JSON.stringify(r)}`);
  });

  await check('an event emitted by the back end reaches the page listeners', async () => {
    const r = await s.run(`
      const got = [];
      const rt = window.kestrava.runtime;
      rt.EventsOn('resources:progress', (d) => got.push(['a', d]));
      rt.EventsOn('resources:progress', (d) => { throw new Error('a faulty listener'); });
      rt.EventsOn('resources:progress', (d) => got.push(['b', d]));
      const payload = { downloaded: 5, total: 10, text: 'đang tải… "ok"\\n' };
      await window.kestrava.__test.emit('resources:progress', payload);
      for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
      rt.EventsOff('resources:progress');
      await window.kestrava.__test.emit('resources:progress', { late: true });
      await new Promise((r) => setTimeout(r, 200));
      return { got, payload };`);
    expect(JSON.stringify(r.got) === JSON.stringify([['a', r.payload], ['b', r.payload]]),
      `listeners got ${JSON.stringify(r.got)}`);
  });

  await check('the page may use the clipboard (secure context, copy on a click)', async () => {
    // A probe button of our own: a real click through the driver is the user gesture that
    // copying needs.
    await s.run(`const b = document.createElement('button');
      b.id = 'clipboard-probe';
      b.textContent = 'copy';
      b.onclick = () => navigator.clipboard.writeText('xin chào').then(
        () => (b.dataset.result = 'copied'), (e) => (b.dataset.result = String(e)));
      document.body.prepend(b);
      return window.isSecureContext;`).then((secure) => expect(secure, 'not a secure context'));
    const probe = Object.values(await s.cmd('POST', '/element', { using: 'css selector', value: '#clipboard-probe' }))[0];
    await s.cmd('POST', `/element/${probe}/click`, {});
    const result = await waitFor('the copy', () => s.run(`return document.querySelector('#clipboard-probe').dataset.result;`), 5000);
    await s.run(`document.querySelector('#clipboard-probe').remove(); return true;`);
    expect(result === 'copied', `copy gave ${result}`);
  });

  await check('the view never leaves the embedded page, so no other content reaches the bridge', async () => {
    const r = await s.run(`
      const opened = window.open('http://127.0.0.1:9/', '_blank');
      location.href = 'http://127.0.0.1:9/';
      await new Promise((r) => setTimeout(r, 500));
      return { opened: opened === null, href: location.href, bridge: !!window.kestrava };`);
    expect(r.opened, 'window.open gave a window');
    expect(r.href.startsWith('kestrava://app/') && r.bridge, `page is now ${r.href}`);
    const url = await s.cmd('GET', '/url');
    expect(url.startsWith('kestrava://app/'), `view shows ${url}`);
  });

  await check('a file chosen in the dialog answers PickBinary and is remembered', async () => {
    const chosen = path.join(home, 'picked', 'KESTRAVA.EXE');
    mkdirSync(path.dirname(chosen), { recursive: true });
    writeFileSync(chosen, '');
    await s.run(`window.__pick = window.kestrava.App.PickBinary().then((p) => ({ p }), (e) => ({ e }));
                 return true;`);
    const [dialog] = await waitFor('the file dialog', () => {
      const found = xWindows('Chọn kestrava.exe');
      return found.length ? found : null;
    });
    // Ctrl+L opens the dialog's location field; Return accepts the typed path. Key presses can
    // reach the dialog before it is ready for them, so try again while it stays open.
    for (let attempt = 0; attempt < 3 && xWindows('Chọn kestrava.exe').length; attempt++) {
      await sleep(300);
      execFileSync('xdotool', ['windowfocus', '--sync', dialog.id]);
      execFileSync('xdotool', ['key', 'ctrl+l']);
      await sleep(200);
      execFileSync('xdotool', ['key', 'ctrl+a']);
      execFileSync('xdotool', ['type', '--delay', '15', chosen]);
      await sleep(200);
      execFileSync('xdotool', ['key', 'Return']);
      await waitFor('the dialog to close', () => xWindows('Chọn kestrava.exe').length === 0, 3000).catch(() => {});
    }
    const answer = await s.run('return await window.__pick');
    expect(answer.p === chosen, `PickBinary gave ${JSON.stringify(answer)}`);
    const settings = JSON.parse(readFileSync(path.join(stateDir, 'manager-settings.json'), 'utf8'));
    expect(settings.binaryPath === chosen, `settings hold ${JSON.stringify(settings)}`);
  });

  await check('closing the window mid-call ends the manager cleanly and leaves the engine running', async () => {
    // Back to the engine in the default place (the dialog test chose another file).
    await s.run(`await window.kestrava.App.SetBinaryPath(''); return true;`);
    const started = await s.run('return await window.kestrava.App.Start();');
    expect(started.ok === true, `Start gave ${JSON.stringify(started)}`);
    const engine = Number(readFileSync(path.join(stateDir, 'kestrava.pid'), 'utf8').trim());
    expect(alive(engine), 'the engine runs');
    const logBefore = s.log().length;
    const [pid] = s.browserPids();
    expect(pid && alive(pid), 'the manager process');
    // A call that waits on the file dialog is still running when the window closes.
    await s.run(`window.kestrava.App.PickBinary(); return true;`);
    await waitFor('the file dialog', () => xWindows('Chọn kestrava.exe').length > 0);
    // Other calls go on meanwhile, each on a thread of its own.
    const ports = await s.run(`return (await Promise.all(
      Array.from({ length: 10 }, () => window.kestrava.App.GetGatewayConfig()))).map((c) => c.panelPort);`);
    expect(ports.length === 10 && ports.every((p) => p === panelPort), `calls beside the dialog gave ${ports}`);
    await s.cmd('DELETE', '/window').catch(() => {});
    await waitFor('the manager to exit', () => !alive(pid), 10000);
    const log = s.log().slice(logBefore);
    expect(!/Error:|Segmentation|Aborted|core dumped|CRITICAL/.test(log), `driver log: ${log}`);
    await sleep(500);
    expect(alive(engine), 'the engine was stopped with the window');
  });

  await check('without a display the shell fails with one "Error: " line and ends', async () => {
    const { DISPLAY, WAYLAND_DISPLAY, ...noDisplay } = env;
    const r = spawnSync(manager, [], { env: noDisplay, encoding: 'utf8', timeout: 20000 });
    expect(r.status === 0, `exit status ${r.status} (${r.signal ?? 'no signal'})`);
    expect(/^Error: .+\n$/.test(r.stderr) && r.stderr.split('\n').length === 2, `stderr ${JSON.stringify(r.stderr)}`);
  });
} catch (e) {
  failure('window session', e, s ? s.log() : '');
} finally {
  if (s) await s.end();
  for (const pid of ourProcesses()) process.kill(pid, 'SIGKILL');
  rmSync(home, { recursive: true, force: true });
}

finish();
