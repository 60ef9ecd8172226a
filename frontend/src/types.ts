// Records exchanged with the back end, with the JSON keys it writes.

export interface GatewayConfig {
  panelHost: string;
  panelPort: number;
  proxyHost: string;
  connectHost: string;
  panelAllowCIDR: string;
  nativeInbound: boolean;
  tlsCertFile: string;
  tlsKeyFile: string;
  lanPublic: boolean;
}

export interface ActionResult {
  ok: boolean;
  message: string;
  pending?: boolean;
}

export interface SSHResult {
  ok: boolean;
  message: string;
  output: string;
}

// The journals the live log may follow.
export type LogUnit = 'kestrava' | 'kestrava-updater';

// Event "remote:log": one line of the followed journal.
export interface LogLine {
  unit: string;
  line: string;
}

// Event "remote:log-end": the follow ended by itself (the connection went, or the server's
// journal reader ended), with a text for the user.
export interface LogEnd {
  unit: string;
  message: string;
}

export interface Status {
  state: string;
  running: boolean;
  mihomoOK: boolean;
  appVersion: string;
  mihomoVersion: string;
  panelURL: string;
  dataDir: string;
  binaryPath: string;
  binaryFound: boolean;
  message: string;
}

export interface ManagerConfig {
  binaryPath: string;
  binaryFound: boolean;
  mihomoFound: boolean;
  dataDir: string;
  binDir: string;
  configDir: string;
  installDir: string;
  panelURL: string;
}

export interface PortStatus {
  name: string;
  port: number;
  listening: boolean;
}

export interface PortCheck {
  ports: PortStatus[] | null;
  pid: number;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  releaseNotes: string;
  error: string;
}

export interface PasswordInfo {
  available: boolean;
  username: string;
  password: string;
}

export interface LocalAddress {
  ip: string;
  iface: string;
  label: string;
  private: boolean;
}

export interface LANShareResult {
  ok: boolean;
  message: string;
  ip: string;
  config: GatewayConfig;
}

export interface ResourceState {
  binaryFound: boolean;
  mihomoFound: boolean;
  ready: boolean;
  downloading: boolean;
  binDir: string;
}

// Payload of the "resources:progress" event.
export interface ResourceProgress {
  phase: 'download' | 'verify' | 'extract' | 'done' | 'error' | string;
  message: string;
  downloaded: number;
  total: number;
  percent: number;
}

export interface SSHConn {
  connected: boolean;
  host: string;
  port: number;
  user: string;
  fingerprint: string;
  // How the connection logged in; empty when not connected.
  auth?: 'password' | 'key' | '';
}

export interface SSHCreds {
  host: string;
  port: number;
  user: string;
  remembered: boolean;
  // The kind of the remembered login, and its key file (empty for the SSH agent).
  auth?: 'password' | 'key';
  keyPath?: string;
}

export interface RemoteStatus {
  reachable: boolean;
  isRoot: boolean;
  privileged: boolean;
  privMethod: string;
  installed: boolean;
  active: boolean;
  version: string;
  panelActive: boolean;
  message: string;
  // The last install or uninstall on the server while it runs, or once it ended and was not yet
  // told (the window was closed or the link lost meanwhile); told once.
  lastJob: ServerJob | null;
}

export interface ServerJob {
  operation: 'install' | 'uninstall';
  state: 'running' | 'ok' | 'failed' | 'cancelled' | 'timeout' | 'interrupted';
  startedAt: string;
  endedAt: string;
  message: string;
}

export interface RemotePassword {
  available: boolean;
  username: string;
  password: string;
  message: string;
}

export interface RemoteConfigResult {
  ok: boolean;
  message: string;
  config: GatewayConfig;
}

export interface PublicIPResult {
  ip: string;
  error: string;
}

export interface ReachResult {
  ok: boolean;
  reachable: boolean;
  host: string;
  port: number;
  message: string;
}

export interface FirewallInfo {
  ok: boolean;
  manager: string;
  active: boolean;
  ports: number[];
  open: number[] | null;
  commands: string[] | null;
  message: string;
}

export interface WhitelistEntry {
  id: string;
  cidr: string;
  note: string;
}

// Result of RemoteBackup: where the archive was written and its size in bytes.
export interface BackupResult {
  ok: boolean;
  message: string;
  path: string;
  bytes: number;
}

export interface WhitelistResult {
  ok: boolean;
  message: string;
  entries: WhitelistEntry[] | null;
}

export interface PublishRequest {
  mode: 'public' | 'restricted';
  allowCIDR: string;
}

export interface PublicPanelResult {
  ok: boolean;
  message: string;
  enabled: boolean;
  publicIP: string;
  panelPort: number;
  url: string;
}

export interface ExposePrefs {
  panelPublic: boolean;
  proxyPublic: boolean;
}
