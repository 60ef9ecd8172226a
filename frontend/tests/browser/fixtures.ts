// Browser-test fixtures: every test gets its own relay (a fresh bridge process with a fresh
// LOCALAPPDATA) and a page whose `window.kestrava` forwards to it.
import { test as base, expect } from '@playwright/test';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startRelay } from './relay.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, '../..');
export const distDir = resolve(frontendDir, 'dist');
export const artifactsDir = resolve(frontendDir, '../test-artifacts');

export function bridgePath(): string {
  const path = process.env.KESTRAVA_BRIDGE ?? resolve(frontendDir, '../build/bin/kestrava-bridge');
  if (!existsSync(path)) throw new Error(`kestrava-bridge not found at ${path} (set KESTRAVA_BRIDGE)`);
  return path;
}

export type Relay = Awaited<ReturnType<typeof startRelay>>;

export interface RelayOptions {
  env?: Record<string, string>;
  distributionHost?: string;
  // false: the page gets no window.kestrava at all
  injectBridge?: boolean;
}

export const test = base.extend<{ relayOptions: RelayOptions; relay: Relay }>({
  relayOptions: [{}, { option: true }],
  relay: async ({ relayOptions }, use) => {
    const relay = await startRelay({
      bridgePath: bridgePath(),
      distDir,
      env: relayOptions.env,
      distributionHost: relayOptions.distributionHost,
    });
    await use(relay);
    await relay.stop();
  },
  page: async ({ page, relay, relayOptions }, use) => {
    if (relayOptions.injectBridge !== false) await page.addInitScript(relay.initScript());
    await use(page);
  },
});

export { expect };
