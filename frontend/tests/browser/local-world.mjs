// The world behind the "Windows" tab in browser tests: the distribution service stand-in over
// HTTPS with a CA made for this run, a package of the engine stand-ins for it to serve, and a
// bridge whose LOCALAPPDATA points the manager at that service and trusts that CA.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

// The stand-ins are built next to the bridge.
export function binDirOf(bridge) {
  return dirname(bridge);
}

export async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

/** Starts the distribution stand-in over HTTPS with a fresh CA and a package of the engine
 * stand-ins found in binDir. */
export async function startDistribution(binDir) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrava-dist-'));
  execFileSync('bash', [join(sourceDir, 'testenv/distribution/make-test-ca.sh'), join(dir, 'ca')]);
  // Incompressible filler makes the package big enough to be seen arriving; unpacking takes
  // only the two executables.
  const filler = join(dir, 'notes.bin');
  writeFileSync(filler, randomBytes(3 << 19));
  execFileSync('zip', ['-q', '-j', join(dir, 'package.zip'), join(binDir, 'kestrava.exe'), join(binDir, 'mihomo.exe'), filler]);
  rmSync(filler);
  const child = spawn(
    join(binDir, 'kestrava-distribution'),
    ['--dir', dir, '--cert', join(dir, 'ca/server.pem'), '--key', join(dir, 'ca/server.key')],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const exited = new Promise((done) => child.once('exit', done));
  const line = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('distribution stand-in did not start')), 10_000);
    createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      done(l);
    });
    child.once('exit', () => fail(new Error('distribution stand-in exited')));
  });
  const port = Number(line.split(/\s+/)[1]);
  return {
    host: `127.0.0.1:${port}`,
    caFile: join(dir, 'ca/ca.pem'),
    dir,
    control(switches) {
      writeFileSync(join(dir, 'control.json.tmp'), JSON.stringify(switches));
      execFileSync('mv', [join(dir, 'control.json.tmp'), join(dir, 'control.json')]);
    },
    hold(on) {
      if (on) writeFileSync(join(dir, 'hold'), '');
      else rmSync(join(dir, 'hold'), { force: true });
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A fresh LOCALAPPDATA whose manager settings name the given distribution service.
export function makeAppData(distributionHost) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrava-local-'));
  const state = join(dir, 'Kestrava/manager');
  mkdirSync(state, { recursive: true });
  writeFileSync(
    join(state, 'manager-settings.json'),
    JSON.stringify({ binaryPath: '', distributionHost }, null, 2),
  );
  return dir;
}

// Processes whose executable lies under `dir`: the engines a test launched from its own
// LOCALAPPDATA. Nothing else on the machine can match.
export function processesUnder(dir) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`).startsWith(dir + '/')) pids.push(Number(name));
    } catch {
      /* gone, or not ours to read */
    }
  }
  return pids;
}

export function killUnder(dir) {
  const pids = processesUnder(dir);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  return pids;
}

// A bridge inside a private network namespace, so the test decides which LAN addresses the
// manager sees: `address` on one end of a veth pair, or none at all. The namespace goes with
// the bridge process.
// The script is written into `dir`.
export function bridgeInNamespace(bridge, address, dir) {
  const script = join(dir, 'bridge.sh');
  const setup = address
    ? `ip link add lan0 type veth peer name lan1 && ip addr add ${address}/24 dev lan0 && ` +
      'ip link set lan0 up && ip link set lan1 up && '
    : '';
  writeFileSync(
    script,
    '#!/bin/sh\n' +
      `exec unshare -n sh -c 'ip link set lo up && ${setup}exec "$0"' ${JSON.stringify(bridge)}\n`,
  );
  chmodSync(script, 0o755);
  return script;
}

