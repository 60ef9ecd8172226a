// Generated from the back end's bound-method table by scripts/generate-api.mjs (make api).
// Do not edit: change the C++ table or the record's field list and generate again.

export interface ActionResult {
  ok: boolean;
  message: string;
  pending?: boolean;
}

export interface BackupResult {
  ok: boolean;
  message: string;
  path: string;
  bytes: number;
}

export interface ExposePrefs {
  panelPublic: boolean;
  proxyPublic: boolean;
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

export interface FirewallStatus {
  supported: boolean;
  needed: boolean;
  rulesPresent: boolean;
  proxyHost: string;
  commands: string[];
  message: string;
}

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

export interface LANShareResult {
  ok: boolean;
  message: string;
  ip: string;
  config: GatewayConfig;
}

export interface LocalAddress {
  ip: string;
  iface: string;
  label: string;
  private: boolean;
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

export interface PasswordInfo {
  available: boolean;
  username: string;
  password: string;
}

export interface PortCheck {
  ports: PortStatus[];
  pid: number;
}

export interface PortStatus {
  port: number;
  name: string;
  listening: boolean;
}

export interface PublicIPResult {
  ip: string;
  error: string;
}

export interface PublicPanelResult {
  ok: boolean;
  message: string;
  enabled: boolean;
  publicIP: string;
  panelPort: number;
  url: string;
}

export interface PublishRequest {
  mode: string;
  allowCIDR: string;
}

export interface ReachResult {
  ok: boolean;
  reachable: boolean;
  host: string;
  port: number;
  message: string;
}

export interface RemoteConfigResult {
  ok: boolean;
  message: string;
  config: GatewayConfig;
}

export interface RemotePassword {
  available: boolean;
  username: string;
  password: string;
  message: string;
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
  lastJob: ServerJob | null;
}

export interface ResourceState {
  binaryFound: boolean;
  mihomoFound: boolean;
  ready: boolean;
  downloading: boolean;
  binDir: string;
}

export interface SSHConn {
  connected: boolean;
  host: string;
  port: number;
  user: string;
  fingerprint: string;
  auth: string;
}

export interface SSHCreds {
  host: string;
  port: number;
  user: string;
  remembered: boolean;
  auth: string;
  keyPath: string;
}

export interface SSHResult {
  ok: boolean;
  message: string;
  output: string;
  kind?: string;
}

export interface SavedServerInfo {
  id: string;
  label: string;
  host: string;
  port: number;
  user: string;
  auth: string;
  hasSecret: boolean;
  lastUsed: string;
}

export interface ServerJob {
  operation: string;
  state: string;
  startedAt: string;
  endedAt: string;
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

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  releaseNotes: string;
  error: string;
}

export interface WhitelistEntry {
  id: string;
  cidr: string;
  note: string;
}

export interface WhitelistResult {
  ok: boolean;
  message: string;
  entries: WhitelistEntry[] | null;
}
