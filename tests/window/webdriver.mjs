// A small WebDriver client for WebKitWebDriver, shared by the window tests and the start-up
// benchmark. The window itself is the real kestrava-manager; the driver only steers it.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { readFileSync } from 'node:fs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export async function waitFor(what, fn, timeoutMs = 15000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// Starts WebKitWebDriver and opens a session on the given binary; env reaches the binary.
export async function startSession(binary, env) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  driver.stdout.on('data', (d) => (log += d));
  driver.stderr.on('data', (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  await waitFor('the driver', async () => (await request('GET', '/status')).ready);
  const session = await request('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
  });
  const id = session.sessionId;
  const s = {
    driver,
    log: () => log,
    request,
    cmd: (method, path, body) => request(method, `/session/${id}${path}`, body),
    // Runs an async function body in the page; its return value comes back as JSON.
    run: (body, ...args) =>
      request('POST', `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
                 (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
                   .then((v) => done({ v }), (e) => done({ e: e instanceof Error ? e.message : String(e) }));`,
        args,
      }).then((r) => {
        if (r && 'e' in r) throw new Error(`page: ${r.e}`);
        return r ? r.v : undefined;
      }),
    // The process ids of the browser the driver started.
    browserPids: () => childPids(driver.pid),
    end: async () => {
      await request('DELETE', `/session/${id}`).catch(() => {});
      driver.kill('SIGTERM');
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
    },
  };
  return s;
}

export function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/\) Z /.test(stat);
  } catch {
    return false;
  }
}

// Top-level X windows whose name is exactly the given title: [{id, width, height}].
export function xWindows(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const out = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
    if (m && m[2] === title) out.push({ id: m[1], width: +m[3], height: +m[4] });
  }
  return out;
}
