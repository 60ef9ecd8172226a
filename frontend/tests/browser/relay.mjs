// Puts a real kestrava-bridge behind the built page, the way the desktop window does.
//
// One HTTP server on 127.0.0.1 serves frontend/dist and two relay routes on the same origin:
//   POST /__bridge/call   {method, args} -> {result} | {error}   (one bridge call per request)
//   GET  /__bridge/events                 server-sent events: every {"event":...} line of the
//                                         bridge, plus whatever a test sends with sendEvent()
// initScript() is the product's own bridge script, as the bridge answers it to "$bridge-script"
// (the text the window injects), behind a transport that only carries its call messages to the
// relay and the relay's events to the page.
//
// Each relay owns one bridge child process with its own LOCALAPPDATA folder (created here and
// removed on stop unless the caller passed one) and any extra environment variables. A
// distribution host given for a fresh folder is written into its manager settings, where the
// product reads it from.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

/**
 * @param {object} opts
 * @param {string} opts.bridgePath   the kestrava-bridge executable
 * @param {string} opts.distDir      the built page
 * @param {Record<string,string>} [opts.env]   extra environment for the bridge
 * @param {string} [opts.localAppData]         use this folder instead of a fresh one
 * @param {string} [opts.distributionHost]     the distribution host of a fresh folder
 */
export async function startRelay(opts) {
  const ownsDataDir = !opts.localAppData;
  const localAppData = opts.localAppData ?? mkdtempSync(join(tmpdir(), 'kestrava-page-'));
  if (ownsDataDir && opts.distributionHost) {
    const state = join(localAppData, 'Kestrava/manager');
    mkdirSync(state, { recursive: true });
    writeFileSync(
      join(state, 'manager-settings.json'),
      JSON.stringify({ distributionHost: opts.distributionHost }, null, 2),
    );
  }
  const distDir = resolve(opts.distDir);

  const child = spawn(opts.bridgePath, [], {
    env: { ...process.env, LOCALAPPDATA: localAppData, ...opts.env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));

  let nextId = 1;
  const pending = new Map();
  const events = [];
  const sseClients = new Set();

  const broadcast = (message) => {
    const frame = `data: ${JSON.stringify(message)}\n\n`;
    for (const res of sseClients) res.write(frame);
  };

  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.trim()) return;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof msg.event === 'string') {
      events.push({ event: msg.event, data: msg.data });
      broadcast({ event: msg.event, data: msg.data });
      return;
    }
    const waiter = pending.get(msg.id);
    if (!waiter) return;
    pending.delete(msg.id);
    waiter(msg);
  });
  exited.then(() => {
    for (const waiter of pending.values()) waiter({ error: 'kestrava-bridge exited: ' + stderr });
    pending.clear();
  });

  /** Sends one call to the bridge; answers {result} or {error} like the bridge does. */
  const call = (method, args = []) =>
    new Promise((done) => {
      const id = nextId++;
      pending.set(id, done);
      child.stdin.write(JSON.stringify({ id, method, args }) + '\n');
    });

  const listed = await call('$methods');
  if (!Array.isArray(listed.result)) {
    child.kill('SIGKILL');
    throw new Error('kestrava-bridge did not list its methods: ' + JSON.stringify(listed) + stderr);
  }
  const methods = listed.result.map((m) => (typeof m === 'string' ? m : m.name));
  const bridgeScript = (await call('$bridge-script')).result;
  if (typeof bridgeScript !== 'string') {
    child.kill('SIGKILL');
    throw new Error('kestrava-bridge gave no bridge script' + stderr);
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://relay');
    if (req.method === 'POST' && url.pathname === '/__bridge/call') {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', async () => {
        let answer;
        try {
          const { method, args } = JSON.parse(body);
          const msg = await call(String(method), Array.isArray(args) ? args : []);
          answer = 'error' in msg ? { error: msg.error } : { result: msg.result ?? null };
        } catch (err) {
          answer = { error: String(err) };
        }
        res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
        res.end(JSON.stringify(answer));
      });
      return;
    }
    if (req.method === 'GET' && url.pathname === '/__bridge/events') {
      res.writeHead(200, {
        'content-type': 'text/event-stream',
        'cache-control': 'no-store',
        connection: 'keep-alive',
      });
      res.write(': connected\n\n');
      sseClients.add(res);
      req.on('close', () => sseClients.delete(res));
      return;
    }
    if (req.method === 'GET') {
      serveStatic(distDir, url.pathname, res);
      return;
    }
    res.writeHead(405).end();
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  const origin = `http://127.0.0.1:${port}`;

  return {
    url: origin + '/',
    origin,
    localAppData,
    methods,
    /** Every event line the bridge wrote so far, oldest first. */
    events,
    call,
    /** Sends an event to the page as if the back end had emitted it. */
    sendEvent(event, data) {
      broadcast({ event, data });
    },
    /** Resolves once at least one page is listening for events. */
    async waitForListener(timeoutMs = 5000) {
      const end = Date.now() + timeoutMs;
      while (sseClients.size === 0) {
        if (Date.now() > end) throw new Error('no page subscribed to bridge events');
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    bridgeStderr: () => stderr,
    /** The script a page gets before its own: the relay's transport, then the product's bridge. */
    initScript() {
      return pageTransportScript() + '\n' + bridgeScript;
    },
    async stop() {
      for (const res of sseClients) res.end();
      sseClients.clear();
      server.closeAllConnections?.();
      await new Promise((done) => server.close(() => done()));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      if (ownsDataDir) rmSync(localAppData, { recursive: true, force: true });
    },
  };
}

function serveStatic(root, pathname, res) {
  const rel = pathname === '/' ? 'index.html' : decodeURIComponent(pathname).replace(/^\/+/, '');
  const file = normalize(join(root, rel));
  if (!file.startsWith(root + sep)) {
    res.writeHead(403).end();
    return;
  }
  try {
    if (!statSync(file).isFile()) throw new Error('not a file');
    res.writeHead(200, {
      'content-type': MIME[extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    });
    res.end(readFileSync(file));
  } catch {
    res.writeHead(404).end();
  }
}

/**
 * The page-side transport: hands the bridge script's call messages to the relay (a promise of
 * the result's JSON text, rejected with the error text) and the relay's events to the
 * dispatch function the bridge script defines. It carries messages and adds nothing.
 */
export function pageTransportScript() {
  const setup = () => {
    window.__kestravaTransport = (text) =>
      fetch('/__bridge/call', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: text,
      })
        .then((r) => r.json())
        .then((m) => ('error' in m ? Promise.reject(m.error) : JSON.stringify(m.result ?? null)));
    const source = new EventSource('/__bridge/events');
    source.onmessage = (e) => {
      const { event, data } = JSON.parse(e.data);
      window.__kestravaDispatch?.(event, data);
    };
  };
  return `(${setup.toString()})();`;
}
