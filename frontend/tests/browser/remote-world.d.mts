export { killUnder, processesUnder } from './local-world.mjs';

export interface Network {
  path: string;
  wrap(cmd: string, args?: string[]): [string, string[]];
  stop(): Promise<void>;
}

export interface TestHost {
  values: Record<string, string>;
  addr: string;
  hostAddr: string;
  fingerprint: string;
  command(line: string): Promise<string[]>;
  sh(script: string): Promise<string>;
  stop(): Promise<void>;
}

export interface RemoteWorld {
  net: Network;
  host: TestHost;
  dist: { host: string; caFile: string; dir: string };
  appData: string;
  bridge: string;
  env: Record<string, string>;
  inNet(cmd: string, args: string[]): string;
  stop(): Promise<void>;
}

export function startNetwork(): Promise<Network>;
export function startTestHost(net: Network, args?: string[]): Promise<TestHost>;
export function currentNetwork(): Network;
export function startRemoteWorld(
  bridge: string,
  opts?: { hostArgs?: string[]; network?: Network },
): Promise<RemoteWorld>;
