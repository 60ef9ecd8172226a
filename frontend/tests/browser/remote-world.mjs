// The world behind the "Linux (VPS)" tab in browser and window tests: a network namespace of
// our own holding the test server's veth end, its distribution service stand-in (which the
// server's curl reaches for /install.sh and /ip) and the bridge, so the tunnel's fixed
// 127.0.0.1:18443 and the server addresses never meet another run on this machine.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { killUnder, makeAppData, processesUnder, sourceDir } from './local-world.mjs';

export { killUnder, processesUnder };

const lines = (stream) => {
  const queue = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (l) => {
    const w = waiters.shift();
    if (w) w(l);
    else queue.push(l);
  });
  return (timeoutMs = 60_000) =>
    queue.length
      ? Promise.resolve(queue.shift())
      : new Promise((done, fail) => {
          const timer = setTimeout(() => fail(new Error('no answer from the test server')), timeoutMs);
          waiters.push((l) => {
            clearTimeout(timer);
            done(l);
          });
        });
};

/** A network namespace with loopback up, held by a sleeping process. */
export async function startNetwork() {
  const holder = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && echo up && exec sleep infinity'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const next = lines(holder.stdout);
  if ((await next(10_000)) !== 'up') throw new Error('no network namespace');
  const path = `/proc/${holder.pid}/ns/net`;
  return {
    path,
    /** argv that runs a command inside the namespace */
    wrap: (cmd, args = []) => ['nsenter', [`--net=${path}`, '--', cmd, ...args]],
    async stop() {
      holder.kill('SIGKILL');
      await new Promise((r) => (holder.exitCode !== null || holder.signalCode ? r() : holder.once('exit', r)));
    },
  };
}

/** The booted Debian test server (testenv/server/server-host.sh) with its veth end inside `net`. */
export async function startTestHost(net, args = []) {
  const [cmd, argv] = net.wrap('bash', [join(sourceDir, 'testenv/server/server-host.sh'), ...args]);
  const child = spawn(cmd, argv, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((r) => child.once('exit', r));
  const next = lines(child.stdout);
  const values = {};
  for (;;) {
    const line = await next(120_000);
    if (line === 'READY') break;
    const eq = line.indexOf('=');
    if (eq > 0) values[line.slice(0, eq)] = line.slice(eq + 1);
  }
  let chain = Promise.resolve();
  // One control command at a time; answers the lines printed before OK.
  const command = (line) => {
    const run = chain.then(async () => {
      child.stdin.write(line + '\n');
      const out = [];
      for (;;) {
        const l = await next();
        if (l === 'OK') return out;
        if (l.startsWith('ERR')) throw new Error(`${line}: ${l}`);
        out.push(l);
      }
    });
    chain = run.catch(() => {});
    return run;
  };
  return {
    values,
    addr: values.SSHD_ADDR,
    hostAddr: values.HOST_ADDR,
    fingerprint: values.HOST_KEY_FINGERPRINT,
    command,
    /** Runs a shell command on the server as root; its output. */
    sh: async (script) => (await command('exec ' + script)).join('\n'),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

/** The network namespace this process already runs in (a test that moved itself into one). */
export function currentNetwork() {
  return { path: '/proc/self/ns/net', wrap: (cmd, args = []) => [cmd, args], stop: async () => {} };
}

/**
 * The whole remote world: namespace (a new one unless `network` is given), the test server with
 * its distribution stand-in on the server-facing address (trusted on the server; `caFile` for
 * this side), a fresh LOCALAPPDATA naming that stand-in, and a bridge wrapper that runs inside
 * the namespace.
 */
export async function startRemoteWorld(bridge, { hostArgs = [], network } = {}) {
  const net = network ?? (await startNetwork());
  const cleanups = [() => net.stop()];
  try {
    const host = await startTestHost(net, ['--bin', dirname(bridge), '--distribution', ...hostArgs]);
    cleanups.unshift(() => host.stop());
    const dist = { host: host.values.DIST_HOST, caFile: host.values.DIST_CA, dir: host.values.DIST_DIR };
    const appData = makeAppData(dist.host);
    cleanups.unshift(() => rmSync(appData, { recursive: true, force: true }));
    const dir = mkdtempSync(join(tmpdir(), 'kestrava-remote-'));
    cleanups.unshift(() => rmSync(dir, { recursive: true, force: true }));
    const wrapped = join(dir, 'bridge.sh');
    writeFileSync(wrapped, `#!/bin/sh\nexec nsenter --net=${net.path} -- ${JSON.stringify(bridge)}\n`);
    chmodSync(wrapped, 0o755);
    return {
      net,
      host,
      dist,
      appData,
      bridge: wrapped,
      env: { SSL_CERT_FILE: dist.caFile },
      /** Runs a command inside the namespace (as this PC sees the world); its output. */
      inNet: (cmd, args) => {
        const [c, a] = net.wrap(cmd, args);
        return execFileSync(c, a, { encoding: 'utf8' });
      },
      async stop() {
        for (const c of cleanups) await c();
      },
    };
  } catch (e) {
    for (const c of cleanups) await c().catch(() => {});
    throw e;
  }
}
