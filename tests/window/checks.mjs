// The little harness both window suites share: named checks, their tally, and the folder where
// screenshots are kept.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const artifacts = path.join(root, 'test-artifacts');
mkdirSync(artifacts, { recursive: true });

let passed = 0;
let failed = 0;

export async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failure(name, e);
  }
}

// Counts a failure outside a check, such as a window that never opened.
export function failure(name, e, extra = '') {
  failed++;
  console.log(`FAIL ${name}\n     ${e.stack || e}${extra ? `\n${extra}` : ''}`);
}

export function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// Prints the counts that the test runner reads and ends the process.
export function finish() {
  console.log(`SUITE-PASS ${passed}`);
  console.log(`SUITE-FAIL ${failed}`);
  process.exit(failed ? 1 : 0);
}
