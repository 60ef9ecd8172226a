// Generated from the back end's bound-method table by scripts/generate-api.mjs (make api).
// Do not edit: change the C++ table or the record's field list and generate again.
import { callBound } from '../bridge';
import type {
  ActionResult,
  BackupResult,
  ExposePrefs,
  FirewallInfo,
  FirewallStatus,
  GatewayConfig,
  LANShareResult,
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
  SavedServerInfo,
  Status,
  UpdateInfo,
  WhitelistResult,
} from './types';

/** One wrapper per bound method, in the table's order. */
export const api = {
  checkPorts: () =>
    callBound<PortCheck>('CheckPorts'),
  checkUpdate: () =>
    callBound<UpdateInfo>('CheckUpdate'),
  clean: () =>
    callBound<ActionResult>('Clean'),
  ensureResources: () =>
    callBound<ActionResult>('EnsureResources'),
  getAdvertisedHost: () =>
    callBound<string>('GetAdvertisedHost'),
  getConfig: () =>
    callBound<ManagerConfig>('GetConfig'),
  getExposePrefs: () =>
    callBound<ExposePrefs>('GetExposePrefs'),
  getFirewallStatus: () =>
    callBound<FirewallStatus>('GetFirewallStatus'),
  getGatewayConfig: () =>
    callBound<GatewayConfig>('GetGatewayConfig'),
  getInitialPassword: () =>
    callBound<PasswordInfo>('GetInitialPassword'),
  getLANAddresses: () =>
    callBound<LocalAddress[]>('GetLANAddresses'),
  getMyPublicIP: () =>
    callBound<PublicIPResult>('GetMyPublicIP'),
  getResourceState: () =>
    callBound<ResourceState>('GetResourceState'),
  getStatus: () =>
    callBound<Status>('GetStatus'),
  openFirewall: () =>
    callBound<ActionResult>('OpenFirewall'),
  openPanel: () =>
    callBound<null>('OpenPanel'),
  pickBackupOpen: () =>
    callBound<string>('PickBackupOpen'),
  pickBackupSave: () =>
    callBound<string>('PickBackupSave'),
  pickBinary: () =>
    callBound<string>('PickBinary'),
  pickSSHKey: () =>
    callBound<string>('PickSSHKey'),
  remoteBackup: (path: string) =>
    callBound<BackupResult>('RemoteBackup', path),
  remoteCancel: () =>
    callBound<SSHResult>('RemoteCancel'),
  remoteCheckReach: (port: number) =>
    callBound<ReachResult>('RemoteCheckReach', port),
  remoteCloseTunnel: () =>
    callBound<SSHResult>('RemoteCloseTunnel'),
  remoteFirewallOpen: (ports: number[]) =>
    callBound<SSHResult>('RemoteFirewallOpen', ports),
  remoteFirewallStatus: (ports: number[]) =>
    callBound<FirewallInfo>('RemoteFirewallStatus', ports),
  remoteGetConfig: () =>
    callBound<RemoteConfigResult>('RemoteGetConfig'),
  remoteGetPassword: () =>
    callBound<RemotePassword>('RemoteGetPassword'),
  remoteInstall: () =>
    callBound<SSHResult>('RemoteInstall'),
  remoteLogs: (lines: number) =>
    callBound<SSHResult>('RemoteLogs', lines),
  remoteLogsFollow: (unit: string, lines: number) =>
    callBound<SSHResult>('RemoteLogsFollow', unit, lines),
  remoteLogsStop: () =>
    callBound<SSHResult>('RemoteLogsStop'),
  remoteOpenPanel: () =>
    callBound<SSHResult>('RemoteOpenPanel'),
  remoteOpenPanelPublic: () =>
    callBound<SSHResult>('RemoteOpenPanelPublic'),
  remotePasswordLogin: (enabled: boolean) =>
    callBound<SSHResult>('RemotePasswordLogin', enabled),
  remotePublicIP: () =>
    callBound<PublicIPResult>('RemotePublicIP'),
  remotePublishPanel: (req: PublishRequest) =>
    callBound<SSHResult>('RemotePublishPanel', req),
  remoteResetPassword: () =>
    callBound<RemotePassword>('RemoteResetPassword'),
  remoteRestart: () =>
    callBound<SSHResult>('RemoteRestart'),
  remoteRestore: (path: string) =>
    callBound<SSHResult>('RemoteRestore', path),
  remoteSetConfig: (cfg: GatewayConfig) =>
    callBound<SSHResult>('RemoteSetConfig', cfg),
  remoteSetExposure: (panelPublic: boolean, proxyPublic: boolean) =>
    callBound<PublicPanelResult>('RemoteSetExposure', panelPublic, proxyPublic),
  remoteStart: () =>
    callBound<SSHResult>('RemoteStart'),
  remoteStatus: () =>
    callBound<RemoteStatus>('RemoteStatus'),
  remoteStop: () =>
    callBound<SSHResult>('RemoteStop'),
  remoteUninstall: (deleteData: boolean) =>
    callBound<SSHResult>('RemoteUninstall', deleteData),
  remoteUnpublishPanel: () =>
    callBound<SSHResult>('RemoteUnpublishPanel'),
  remoteUpdate: (version: string) =>
    callBound<SSHResult>('RemoteUpdate', version),
  remoteUpdaterLog: () =>
    callBound<SSHResult>('RemoteUpdaterLog'),
  remoteWhitelistAdd: (address: string, note: string) =>
    callBound<WhitelistResult>('RemoteWhitelistAdd', address, note),
  remoteWhitelistAddMyIP: () =>
    callBound<WhitelistResult>('RemoteWhitelistAddMyIP'),
  remoteWhitelistList: () =>
    callBound<WhitelistResult>('RemoteWhitelistList'),
  remoteWhitelistRemove: (id: string) =>
    callBound<WhitelistResult>('RemoteWhitelistRemove', id),
  restart: () =>
    callBound<ActionResult>('Restart'),
  sshConnect: (host: string, port: number, user: string, password: string, remember: boolean) =>
    callBound<SSHResult>('SSHConnect', host, port, user, password, remember),
  sshConnectChangePassword: (host: string, port: number, user: string, currentPassword: string, newPassword: string, remember: boolean) =>
    callBound<SSHResult>('SSHConnectChangePassword', host, port, user, currentPassword, newPassword, remember),
  sshConnectKey: (host: string, port: number, user: string, keyPath: string, passphrase: string, remember: boolean) =>
    callBound<SSHResult>('SSHConnectKey', host, port, user, keyPath, passphrase, remember),
  sshConnectSaved: () =>
    callBound<SSHResult>('SSHConnectSaved'),
  sshDisconnect: () =>
    callBound<SSHResult>('SSHDisconnect'),
  sshForget: () =>
    callBound<SSHResult>('SSHForget'),
  sshSavedCreds: () =>
    callBound<SSHCreds>('SSHSavedCreds'),
  sshSetUpKeyLogin: () =>
    callBound<SSHResult>('SSHSetUpKeyLogin'),
  sshStatus: () =>
    callBound<SSHConn>('SSHStatus'),
  sshTrust: () =>
    callBound<SSHResult>('SSHTrust'),
  serverConnect: (id: string) =>
    callBound<SSHResult>('ServerConnect', id),
  serverForget: (id: string, forgetHostKey?: boolean) =>
    callBound<SSHResult>('ServerForget', id, forgetHostKey),
  serverList: () =>
    callBound<SavedServerInfo[]>('ServerList'),
  serverRename: (id: string, label: string) =>
    callBound<SSHResult>('ServerRename', id, label),
  setBinaryPath: (path: string) =>
    callBound<null>('SetBinaryPath', path),
  setExposePrefs: (panelPublic: boolean, proxyPublic: boolean) =>
    callBound<null>('SetExposePrefs', panelPublic, proxyPublic),
  setGatewayConfig: (cfg: GatewayConfig) =>
    callBound<ActionResult>('SetGatewayConfig', cfg),
  setLANShare: (on: boolean) =>
    callBound<LANShareResult>('SetLANShare', on),
  start: () =>
    callBound<ActionResult>('Start'),
  stop: () =>
    callBound<ActionResult>('Stop'),
};

export type OperationKey = keyof typeof api;
