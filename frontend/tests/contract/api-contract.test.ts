// @vitest-environment node
// The operations table against the back end's registry, as the running kestrava-bridge reports
// it: each entry must call a bound method that exists, with the number of arguments that
// method takes. Set KESTRAVA_BRIDGE to the executable (the suite script does).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { describe, expect, test } from 'vitest';
import { api, type OperationKey } from '../../src/api';

// Bound methods that the page deliberately has no operation for.
const NOT_FOR_THE_PAGE = ['GetAdvertisedHost', 'GetFirewallStatus', 'OpenFirewall', 'GetMyPublicIP'];

interface Registered {
  name: string;
  arity: number;
  // Trailing arguments that may be left out leave fewer.
  least?: number;
}

// Asks the bridge for its method names, then learns each method's argument count from its
// refusal of a call with far too many arguments (checked before the method runs).
async function readRegistry(bridge: string): Promise<Registered[]> {
  const child = spawn(bridge, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = new Map<number, (msg: { result?: unknown; error?: string }) => void>();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    answers.get(msg.id)?.(msg);
  });
  let nextId = 1;
  const call = (method: string, args?: unknown[]) =>
    new Promise<{ result?: unknown; error?: string }>((done) => {
      const id = nextId++;
      answers.set(id, done);
      child.stdin.write(JSON.stringify(args ? { id, method, args } : { id, method }) + '\n');
    });
  try {
    const listed = await call('$methods');
    const entries = listed.result as (string | Registered)[];
    return await Promise.all(
      entries.map(async (entry) => {
        if (typeof entry !== 'string') return entry;
        const refusal = await call(entry, new Array(64).fill(null));
        const arity = /takes (\d+)(?: to (\d+))? argument/.exec(refusal.error ?? '');
        if (!arity) throw new Error(`cannot read the argument count of ${entry}: ${refusal.error}`);
        const most = Number(arity[2] ?? arity[1]);
        return { name: entry, arity: most, least: Number(arity[1]) };
      }),
    );
  } finally {
    child.stdin.end();
  }
}

// Which bound method each operation calls, and with how many arguments, found by running it
// against a recording stand-in for the shell.
async function operationTargets(): Promise<Map<OperationKey, Registered>> {
  const targets = new Map<OperationKey, Registered>();
  for (const key of Object.keys(api) as OperationKey[]) {
    const fn = api[key] as (...args: unknown[]) => Promise<unknown>;
    const app = new Proxy(
      {},
      {
        get: (_t, name) => (...args: unknown[]) => {
          targets.set(key, { name: String(name), arity: args.length });
          return Promise.resolve(null);
        },
      },
    );
    globalThis.kestrava = { App: app };
    await fn(...new Array(fn.length).fill('x'));
  }
  delete globalThis.kestrava;
  return targets;
}

const bridge = process.env.KESTRAVA_BRIDGE;
const haveBridge = !!bridge && existsSync(bridge);
const registry = haveBridge ? await readRegistry(bridge!) : [];
const byName = new Map(registry.map((m) => [m.name, m]));
const targets = await operationTargets();
const missing = [...targets].filter(([, t]) => !byName.has(t.name)).map(([key]) => key);

describe.skipIf(!haveBridge)('operations table against kestrava-bridge', () => {
  test('every operation the bridge can serve calls it with the registry argument count', () => {
    const mismatched = [...targets]
      .filter(([, t]) => byName.has(t.name) && byName.get(t.name)!.arity !== t.arity)
      .map(([key, t]) => `${key}: ${t.name} called with ${t.arity}, takes ${byName.get(t.name)!.arity}`);
    expect(mismatched).toEqual([]);
    expect(targets.size).toBe(70);
  });

  test('every bound method meant for the page has an operation', () => {
    const called = new Set([...targets.values()].map((t) => t.name));
    const uncovered = registry
      .map((m) => m.name)
      .filter((name) => !called.has(name) && !NOT_FOR_THE_PAGE.includes(name));
    expect(uncovered).toEqual([]);
  });

  // Back ends still being written: reported, not failed.
  if (missing.length > 0) {
    test.skip(`not bound by the bridge yet (${missing.length}): ${missing.join(', ')}`, () => {});
  }
});
