// Every operation the views may run, one entry per bound method. Each entry passes its
// arguments through unchanged and in order; the parameter lists mirror the back end's
// signatures (the contract test compares them with the running registry).
import { callBound } from './bridge';
import type {
  ActionResult,
  BackupResult,
  ExposePrefs,
  FirewallInfo,
  GatewayConfig,
  LANShareResult,
  LogUnit,
  LocalAddress,
  ManagerConfig,
  PasswordInfo,
  PortCheck,
  PublicIPResult,
  PublicPanelResult,
  PublishRequest,
  ReachResult,
  RemoteConfigResult,
  RemotePassword,
  RemoteStatus,
  ResourceState,
  SSHConn,
  SSHCreds,
  SSHResult,
  SavedServer,
  Status,
  UpdateInfo,
  WhitelistResult,
} from './types';

export const api = {
  // This PC's gateway.
  getStatus: () => callBound<Status>('GetStatus'),
  start: () => callBound<ActionResult>('Start'),
  stop: () => callBound<ActionResult>('Stop'),
  restart: () => callBound<ActionResult>('Restart'),
  clean: () => callBound<ActionResult>('Clean'),
  checkPorts: () => callBound<PortCheck>('CheckPorts'),
  openPanel: () => callBound<null>('OpenPanel'),
  checkUpdate: () => callBound<UpdateInfo>('CheckUpdate'),
  getConfig: () => callBound<ManagerConfig>('GetConfig'),
  pickBinary: () => callBound<string>('PickBinary'),
  pickSSHKey: () => callBound<string>('PickSSHKey'),
  setBinaryPath: (path: string) => callBound<null>('SetBinaryPath', path),
  getInitialPassword: () => callBound<PasswordInfo>('GetInitialPassword'),
  getGatewayConfig: () => callBound<GatewayConfig>('GetGatewayConfig'),
  setGatewayConfig: (cfg: GatewayConfig) => callBound<ActionResult>('SetGatewayConfig', cfg),
  setLANShare: (on: boolean) => callBound<LANShareResult>('SetLANShare', on),
  getResourceState: () => callBound<ResourceState>('GetResourceState'),
  ensureResources: () => callBound<ActionResult>('EnsureResources'),
  getLANAddresses: () => callBound<LocalAddress[] | null>('GetLANAddresses'),

  // The SSH connection.
  sshConnect: (host: string, port: number, user: string, password: string, remember: boolean) =>
    callBound<SSHResult>('SSHConnect', host, port, user, password, remember),
  sshConnectChangePassword: (
    host: string,
    port: number,
    user: string,
    currentPassword: string,
    newPassword: string,
    remember: boolean,
  ) =>
    callBound<SSHResult>(
      'SSHConnectChangePassword',
      host,
      port,
      user,
      currentPassword,
      newPassword,
      remember,
    ),
  // keyPath empty: the SSH agent's keys.
  sshConnectKey: (
    host: string,
    port: number,
    user: string,
    keyPath: string,
    passphrase: string,
    remember: boolean,
  ) => callBound<SSHResult>('SSHConnectKey', host, port, user, keyPath, passphrase, remember),
  sshConnectSaved: () => callBound<SSHResult>('SSHConnectSaved'),
  sshSetUpKeyLogin: () => callBound<SSHResult>('SSHSetUpKeyLogin'),
  sshTrust: () => callBound<SSHResult>('SSHTrust'),
  sshStatus: () => callBound<SSHConn>('SSHStatus'),
  sshDisconnect: () => callBound<SSHResult>('SSHDisconnect'),
  sshSavedCreds: () => callBound<SSHCreds>('SSHSavedCreds'),
  sshForget: () => callBound<SSHResult>('SSHForget'),

  // The saved servers of the picker, most recently used first.
  serverList: () => callBound<SavedServer[] | null>('ServerList'),
  serverRename: (id: string, label: string) => callBound<SSHResult>('ServerRename', id, label),
  serverForget: (id: string, forgetHostKey: boolean) =>
    callBound<SSHResult>('ServerForget', id, forgetHostKey),
  serverConnect: (id: string) => callBound<SSHResult>('ServerConnect', id),

  // The server's gateway.
  remoteStatus: () => callBound<RemoteStatus>('RemoteStatus'),
  remoteInstall: () => callBound<SSHResult>('RemoteInstall'),
  remoteCancel: () => callBound<SSHResult>('RemoteCancel'),
  remoteStart: () => callBound<SSHResult>('RemoteStart'),
  remoteStop: () => callBound<SSHResult>('RemoteStop'),
  remoteRestart: () => callBound<SSHResult>('RemoteRestart'),
  remoteLogs: (lines: number) => callBound<SSHResult>('RemoteLogs', lines),
  remoteUpdaterLog: () => callBound<SSHResult>('RemoteUpdaterLog'),
  // Lines then arrive as "remote:log" events until remoteLogsStop, a disconnect, or "remote:log-end".
  remoteLogsFollow: (unit: LogUnit, lines: number) =>
    callBound<SSHResult>('RemoteLogsFollow', unit, lines),
  remoteLogsStop: () => callBound<SSHResult>('RemoteLogsStop'),
  remoteGetPassword: () => callBound<RemotePassword>('RemoteGetPassword'),
  remoteResetPassword: () => callBound<RemotePassword>('RemoteResetPassword'),
  remoteUpdate: (version: string) => callBound<SSHResult>('RemoteUpdate', version),
  remoteUninstall: (deleteData: boolean) => callBound<SSHResult>('RemoteUninstall', deleteData),
  remoteOpenPanel: () => callBound<SSHResult>('RemoteOpenPanel'),
  remoteOpenPanelPublic: () => callBound<SSHResult>('RemoteOpenPanelPublic'),
  remoteCloseTunnel: () => callBound<SSHResult>('RemoteCloseTunnel'),
  remotePasswordLogin: (enabled: boolean) => callBound<SSHResult>('RemotePasswordLogin', enabled),
  remoteGetConfig: () => callBound<RemoteConfigResult>('RemoteGetConfig'),
  remoteSetConfig: (cfg: GatewayConfig) => callBound<SSHResult>('RemoteSetConfig', cfg),
  remotePublicIP: () => callBound<PublicIPResult>('RemotePublicIP'),
  remoteCheckReach: (port: number) => callBound<ReachResult>('RemoteCheckReach', port),
  remoteFirewallStatus: (ports: number[]) =>
    callBound<FirewallInfo>('RemoteFirewallStatus', ports),
  remoteFirewallOpen: (ports: number[]) => callBound<SSHResult>('RemoteFirewallOpen', ports),
  remoteWhitelistList: () => callBound<WhitelistResult>('RemoteWhitelistList'),
  remoteWhitelistAdd: (address: string, note: string) =>
    callBound<WhitelistResult>('RemoteWhitelistAdd', address, note),
  remoteWhitelistRemove: (id: string) => callBound<WhitelistResult>('RemoteWhitelistRemove', id),
  remoteWhitelistAddMyIP: () => callBound<WhitelistResult>('RemoteWhitelistAddMyIP'),
  // Backup and restore of the server's gateway; the pickers answer '' when cancelled.
  pickBackupSave: () => callBound<string>('PickBackupSave'),
  pickBackupOpen: () => callBound<string>('PickBackupOpen'),
  remoteBackup: (path: string) => callBound<BackupResult>('RemoteBackup', path),
  remoteRestore: (path: string) => callBound<SSHResult>('RemoteRestore', path),
  remotePublishPanel: (req: PublishRequest) => callBound<SSHResult>('RemotePublishPanel', req),
  remoteUnpublishPanel: () => callBound<SSHResult>('RemoteUnpublishPanel'),
  remoteSetExposure: (panelPublic: boolean, proxyPublic: boolean) =>
    callBound<PublicPanelResult>('RemoteSetExposure', panelPublic, proxyPublic),
  getExposePrefs: () => callBound<ExposePrefs>('GetExposePrefs'),
  setExposePrefs: (panelPublic: boolean, proxyPublic: boolean) =>
    callBound<null>('SetExposePrefs', panelPublic, proxyPublic),
};

export type OperationKey = keyof typeof api;
