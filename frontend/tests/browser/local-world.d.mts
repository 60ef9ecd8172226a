export const sourceDir: string;
export function binDirOf(bridge: string): string;
export function freePort(): Promise<number>;
export interface Distribution {
  host: string;
  caFile: string;
  dir: string;
  control(switches: Record<string, unknown>): void;
  hold(on: boolean): void;
  stop(): Promise<void>;
}
export function startDistribution(binDir: string): Promise<Distribution>;
export function makeAppData(distributionHost: string): string;
export function processesUnder(dir: string): number[];
export function killUnder(dir: string): number[];
export function bridgeInNamespace(bridge: string, address: string | null, dir: string): string;
