// Window start-up benchmark: cold start to first paint of kestrava-manager against a bare
// WebKitGTK window loading a static page, in alternating runs; the bridge round trip of
// GetGatewayConfig measured inside the real window; the manager's memory after start.
// Usage: node bench.mjs <build dir> [runs]   (DISPLAY must name a running X server)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { childPids, startSession, waitFor } from '../../tests/window/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 15);
const manager = path.join(build, 'bin/kestrava-manager');
const bare = path.join(build, 'bin/bare-webkit-window');
const staticPage = path.join(here, 'static.html');
const home = mkdtempSync(path.join(tmpdir(), 'kestrava-bench-'));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const kib = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
  } catch {
    return 0;
  }
};
const tree = (pid) => [pid, ...childPids(pid).flatMap(tree)];

// Starts one window, waits for its first painted frame and returns the time since spawn (ms)
// with the resident memory of the process and of its whole tree (web processes included).
async function startOnce(binary, args, env) {
  const t0 = process.hrtime.bigint();
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${binary}: no first paint`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/first-paint (\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(BigInt(m[1]));
      }
    });
    child.once('exit', (code, signal) =>
      reject(new Error(`${path.basename(binary)} ended before painting (${signal ?? code})`)));
  });
  const ms = Number(painted - t0) / 1e6;
  const rss = kib(child.pid);
  const rssTree = tree(child.pid).reduce((sum, p) => sum + kib(p), 0);
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r)));
  return { ms, rss, rssTree };
}

// A start that dies before painting (it happens now and then under a virtual display) is
// counted and run again rather than ending the benchmark.
let failedStarts = 0;
async function start(binary, args, env) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await startOnce(binary, args, env);
    } catch (e) {
      failedStarts++;
      console.log(`  (${e.message}; running it again)`);
      if (attempt === 2) throw e;
    }
  }
}

const managerEnv = { ...process.env, LOCALAPPDATA: home, KESTRAVA_REPORT_FIRST_PAINT: '1' };
const bareEnv = { ...process.env, KESTRAVA_REPORT_FIRST_PAINT: '1' };
try {
  // One untimed start of each first, so that neither pays alone for loading files from disk.
  await start(manager, [], managerEnv);
  await start(bare, [staticPage], bareEnv);
  const m = [];
  const b = [];
  for (let i = 0; i < runs; i++) {
    m.push(await start(manager, [], managerEnv));
    b.push(await start(bare, [staticPage], bareEnv));
  }
  const mMs = median(m.map((r) => r.ms));
  const bMs = median(b.map((r) => r.ms));
  console.log(`start to first paint, median of ${runs}: manager ${mMs.toFixed(1)} ms, bare WebKitGTK window ${bMs.toFixed(1)} ms`);
  console.log(`  manager runs: ${m.map((r) => r.ms.toFixed(0)).join(' ')}`);
  console.log(`  bare runs:    ${b.map((r) => r.ms.toFixed(0)).join(' ')}`);
  console.log(`start ratio ${(mMs / bMs).toFixed(2)} (goal <= 1.3)`);
  if (failedStarts) console.log(`  ${failedStarts} start(s) ended before painting and were run again`);
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(`RSS after start: manager process ${mib(median(m.map((r) => r.rss)))} MiB, ` +
    `with its web processes ${mib(median(m.map((r) => r.rssTree)))} MiB ` +
    `(bare window ${mib(median(b.map((r) => r.rss)))} / ${mib(median(b.map((r) => r.rssTree)))} MiB)`);

  const s = await startSession(manager, { ...process.env, LOCALAPPDATA: home, KESTRAVA_AUTOMATION: '1' });
  try {
    await waitFor('the page', () => s.run('return document.readyState === "complete" && !!window.kestrava'));
    // The page's clock ticks in whole milliseconds here, so single calls cannot be timed: time
    // runs of 100 sequential calls and take the median of their per-call means.
    const r = await s.run(`
      const call = () => window.kestrava.App.GetGatewayConfig();
      for (let i = 0; i < 100; i++) await call();
      const batches = [];
      for (let j = 0; j < 31; j++) {
        const t = performance.now();
        for (let i = 0; i < 100; i++) await call();
        batches.push((performance.now() - t) / 100);
      }
      return batches;`);
    console.log(`GetGatewayConfig round trip in the window: median ${median(r).toFixed(3)} ms ` +
      `(31 runs of 100 calls; min ${Math.min(...r).toFixed(3)}, max ${Math.max(...r).toFixed(3)}; goal <= 0.5 ms)`);
  } finally {
    await s.end();
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
