export interface RelayMessage {
  result?: unknown;
  error?: string;
}
export interface StartRelayOptions {
  bridgePath: string;
  distDir: string;
  env?: Record<string, string>;
  localAppData?: string;
  distributionHost?: string;
}
export interface StartedRelay {
  url: string;
  origin: string;
  localAppData: string;
  methods: string[];
  events: { event: string; data: unknown }[];
  call(method: string, args?: unknown[]): Promise<RelayMessage>;
  sendEvent(event: string, data: unknown): void;
  waitForListener(timeoutMs?: number): Promise<void>;
  bridgeStderr(): string;
  initScript(): string;
  stop(): Promise<void>;
}
export function startRelay(opts: StartRelayOptions): Promise<StartedRelay>;
export function pageTransportScript(): string;
