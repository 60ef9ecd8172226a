// The "Linux (VPS)" tab: the gateway on the user's server, through the back end's one SSH
// session. It never polls: the server's status is read when the connection comes up, after
// each action and on the refresh button.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { subscribeRemoteProgress } from '../bridge';
import { GatewayConfigCard, type HostOption } from '../GatewayConfigCard';
import { copyToClipboard, failureText } from '../messages';
import type { RemotePassword, RemoteStatus, ServerJob, SSHConn, SSHResult } from '../types';
import { ConnectForm, PasswordChangeCard, TrustCard } from './remote/ConnectForm';
import { controls, exposureNow, panelButtonLabel, screenOf, sshPort } from './remote/derive';
import { BackupCard } from './remote/BackupCard';
import { ExposureCard } from './remote/ExposureCard';
import { LiveLog } from './remote/LiveLog';
import { runner, useAlive, useBusy, useLatest } from './remote/hooks';
import { ServerPicker, useServerPicker } from './remote/ServerPicker';
import './remote/remote.css';
import {
  AdminPasswordCard,
  ConnBar,
  DangerCard,
  KeyLoginCard,
  LogsCard,
  ServerBanner,
  ServerStatusBar,
} from './remote/ServerCards';
import { useConnection, type BusyKey } from './remote/useConnection';
import { useExposure } from './remote/useExposure';
import type { TabProps } from './types';

export const REMOTE_HOST_OPTIONS: HostOption[] = [
  { label: 'Tự động', value: '' },
  { label: '127.0.0.1 (chỉ tunnel)', value: '127.0.0.1' },
];

const connKey = (c: SSHConn | null) => (c ? `${c.user}@${c.host}:${c.port} ${c.fingerprint}` : '');

export function RemoteTab({ flash }: TabProps) {
  const alive = useAlive();
  const busy = useBusy<BusyKey>();
  const refreshing = useBusy<'refresh'>();
  const runRemote = runner(busy, flash);
  const [status, setStatus] = useState<RemoteStatus | null>(null);
  const [adminPassword, setAdminPassword] = useState<RemotePassword | null>(null);
  const [log, setLog] = useState('');
  const [resetOpen, setResetOpen] = useState(false);
  const [uninstallOpen, setUninstallOpen] = useState(false);
  const [deleteData, setDeleteData] = useState(false);
  const [restorePath, setRestorePath] = useState('');
  const [backupResult, setBackupResult] = useState<SSHResult | null>(null);
  const [passwordOffOpen, setPasswordOffOpen] = useState(false);
  // How the last install or uninstall went, as a status told it once: kept until the next one
  // starts or the connection goes. A note that it runs goes when a status no longer says so.
  const [jobNote, setJobNote] = useState<ServerJob | null>(null);
  const statusAnswers = useLatest();

  const refreshStatus = useCallback(async () => {
    const t = statusAnswers.ticket();
    try {
      const s = await api.remoteStatus();
      if (alive.current && s && statusAnswers.take(t)) {
        setStatus(s);
        setJobNote((note) => s.lastJob ?? (note?.state === 'running' ? null : note));
      }
    } catch (err) {
      if (!statusAnswers.stale(t)) flash(failureText(err));
    }
  }, [alive, flash, statusAnswers]);

  const exposure = useExposure(flash, refreshStatus, busy);

  // A waiting install says why (the log box is not shown before the first install).
  useEffect(
    () =>
      subscribeRemoteProgress((p) => {
        if (alive.current && p?.message) flash(p.message);
      }),
    [alive, flash],
  );

  const onDisconnected = () => {
    statusAnswers.reset();
    setStatus(null);
    setAdminPassword(null);
    setLog('');
    setResetOpen(false);
    setUninstallOpen(false);
    setRestorePath('');
    setBackupResult(null);
    setPasswordOffOpen(false);
    setJobNote(null);
    exposure.forget();
  };
  const ssh = useConnection(flash, busy, onDisconnected, () => void refreshStatus());

  const picker = useServerPicker(ssh, busy, flash);

  const key = connKey(ssh.conn);
  const { reloadPrefs } = exposure;
  useEffect(() => {
    if (key) void refreshStatus();
    // The exposure choices are each server's own.
    reloadPrefs();
  }, [key, refreshStatus, reloadPrefs]);

  const installed = key !== '' && !!status?.installed;
  const { loadRemoteConfig } = exposure;
  useEffect(() => {
    if (installed) loadRemoteConfig().catch(() => {});
  }, [installed, key, loadRemoteConfig]);

  const fetchPassword = (k: 'getPassword' | 'resetPassword', call: () => Promise<RemotePassword>) =>
    void busy.run(k, async () => {
      try {
        const res = await call();
        if (alive.current) setAdminPassword(res);
        if (res.message) flash(res.message);
      } catch (err) {
        flash(failureText(err));
      }
    });

  const showLog = (k: 'logs' | 'updaterLog', call: () => Promise<SSHResult>) =>
    void busy.run(k, async () => {
      let text: string;
      try {
        const res = await call();
        text = res.output || res.message;
      } catch (err) {
        text = failureText(err);
      }
      if (alive.current) setLog(text);
    });

  // Outside the busy flag: the operation it stops holds that flag until it answers.
  const runCancel = async () => {
    try {
      flash((await api.remoteCancel()).message);
    } catch (err) {
      flash(failureText(err));
    }
  };

  const serviceAction = (k: BusyKey, call: () => Promise<SSHResult>) => {
    if (k === 'install' || k === 'uninstall') setJobNote(null);
    void runRemote(k, call, refreshStatus);
  };

  // Backup: where to save comes from the shell's save dialog; cancelling it does nothing.
  const backup = () =>
    void busy.run('backup', async () => {
      try {
        const path = await api.pickBackupSave();
        if (!path) return;
        const res = await api.remoteBackup(path);
        if (alive.current) setBackupResult({ ok: res.ok, message: res.message, output: '' });
        flash(res.message);
      } catch (err) {
        flash(failureText(err));
      }
    });

  // Restore: the chosen file waits for the user's confirmation before anything is sent.
  const pickRestore = () =>
    void busy.run('restore', async () => {
      try {
        const path = await api.pickBackupOpen();
        if (path && alive.current) setRestorePath(path);
      } catch (err) {
        flash(failureText(err));
      }
    });
  const restore = () => {
    const path = restorePath;
    setRestorePath('');
    void busy.run('restore', async () => {
      try {
        const res = await api.remoteRestore(path);
        if (alive.current) {
          setBackupResult(res);
          // The admin password and the configuration on the server may both have changed.
          setAdminPassword(null);
        }
        flash(res.message);
      } catch (err) {
        flash(failureText(err));
      }
      if (alive.current) await exposure.refreshAll();
    });
  };

  const screen = screenOf(!!ssh.conn, ssh.fingerprint, ssh.changeOpen);
  const copy = (text: string) => void copyToClipboard(text, flash);
  const busyNow = busy.key !== null;

  if (screen === 'trust') {
    return (
      <div class="remotetab">
        <TrustCard
          host={ssh.fields.host}
          port={String(sshPort(ssh.fields.port))}
          fingerprint={ssh.fingerprint}
          busy={busyNow}
          onTrust={ssh.trust}
          onCancel={ssh.cancelTrust}
          onCopy={copy}
        />
      </div>
    );
  }
  if (screen === 'passwordChange') {
    return (
      <div class="remotetab">
        <PasswordChangeCard
          host={ssh.fields.host}
          user={ssh.fields.user}
          next={ssh.change.next}
          repeat={ssh.change.repeat}
          busy={busyNow}
          onChange={ssh.setChange}
          onSubmit={ssh.submitChange}
          onCancel={ssh.cancelChange}
        />
      </div>
    );
  }
  const pickerCard = <ServerPicker picker={picker} ssh={ssh} />;
  if (screen === 'form' || !ssh.conn) {
    const k = busy.key;
    return (
      <div class="remotetab">
        {pickerCard}
        <ConnectForm
          fields={ssh.fields}
          saved={ssh.saved}
          savedAuth={ssh.savedAuth}
          busy={busyNow}
          running={k === 'connect' || k === 'saved' || k === 'forget' || k === 'pickKey' ? k : null}
          onChange={ssh.setField}
          onPickKey={ssh.pickKey}
          onConnect={ssh.connect}
          onConnectSaved={ssh.connectSaved}
          onForget={ssh.forget}
        />
      </div>
    );
  }

  const runningOf = <K extends BusyKey>(...keys: K[]) =>
    keys.find((k) => k === busy.key) ?? null;
  const conn = ssh.conn;
  // A configuration change (exposure or save) still lets the tab read; everything else waits.
  // While the link is being restored nothing but disconnecting can reach the server.
  const configBusy = busy.key === 'exposure' || busy.key === 'saveConfig';
  const can = controls(status, (busyNow && !configBusy) || ssh.reconnecting, configBusy);
  const cancellable = busy.key === 'install' || busy.key === 'update' || runningOf('logs', 'updaterLog') !== null;
  const spin = (k: BusyKey, base = '') => (busy.key === k ? (base + ' busy').trim() : base);
  const panelPublic = exposureNow(exposure.copy).panel;

  return (
    <div class="remotetab">
      {pickerCard}
      <ConnBar
        conn={conn}
        enabled={can.disconnect}
        running={ssh.disconnecting}
        onDisconnect={ssh.disconnect}
      />
      {ssh.reconnecting ? (
        <div class="banner" data-testid="reconnecting">
          Mất kết nối tới VPS — đang tự kết nối lại…
        </div>
      ) : null}
      {cancellable ? (
        <button type="button" class="wide" onClick={() => void runCancel()}>
          ✖ Hủy thao tác đang chạy
        </button>
      ) : null}
      <ServerStatusBar
        status={status}
        enabled={can.refresh && refreshing.key === null}
        running={refreshing.key !== null}
        onRefresh={() => void refreshing.run('refresh', refreshStatus)}
      />
      <ServerBanner status={status} user={conn.user} keyLogin={conn.auth === 'key'} />
      {jobNote ? (
        <div
          class={jobNote.state === 'ok' || jobNote.state === 'running' ? 'banner' : 'banner err'}
          data-testid="job-banner"
        >
          {jobNote.message}
        </div>
      ) : null}

      {status?.reachable && !status.installed ? (
        <button
          type="button"
          class={spin('install', 'primary wide')}
          disabled={!can.install}
          onClick={() => serviceAction('install', api.remoteInstall)}
        >
          ⬇ Cài đặt Kestrava lên VPS
        </button>
      ) : null}

      {installed ? (
        <>
          <ExposureCard
            config={exposure.copy}
            wanted={exposure.wanted}
            pending={exposure.pending}
            confirm={exposure.confirm}
            canEdit={can.exposure}
            canConfirm={can.confirmExposure}
            running={exposure.running}
            onWanted={exposure.choose}
            onApply={exposure.apply}
            onConfirmed={exposure.applyExposure}
            onCancel={exposure.cancelConfirm}
          />
          <div class="actions">
            <button
              type="button"
              class={spin('start', 'primary')}
              disabled={!can.start}
              onClick={() => serviceAction('start', api.remoteStart)}
            >
              Khởi động
            </button>
            <button
              type="button"
              class={spin('stop')}
              disabled={!can.stop}
              onClick={() => serviceAction('stop', api.remoteStop)}
            >
              Dừng
            </button>
            <button
              type="button"
              class={spin('restart')}
              disabled={!can.restart}
              onClick={() => serviceAction('restart', api.remoteRestart)}
            >
              Khởi động lại
            </button>
          </div>
          <button
            type="button"
            class={spin('panel', 'wide')}
            disabled={!can.panel}
            onClick={() =>
              void runRemote('panel', panelPublic ? api.remoteOpenPanelPublic : api.remoteOpenPanel)
            }
          >
            {panelButtonLabel(exposure.copy)}
          </button>
          <AdminPasswordCard
            password={adminPassword}
            confirmOpen={resetOpen}
            canGet={can.getPassword}
            canReset={can.resetPassword}
            canConfirm={can.confirmReset}
            running={
              busy.key === 'getPassword' ? 'get' : busy.key === 'resetPassword' ? 'reset' : null
            }
            onGet={() => fetchPassword('getPassword', api.remoteGetPassword)}
            onOpenReset={setResetOpen}
            onReset={() => {
              setResetOpen(false);
              fetchPassword('resetPassword', api.remoteResetPassword);
            }}
            onCopy={copy}
          />
          <GatewayConfigCard
            key={exposure.cardKey}
            title="Cấu hình dịch vụ (VPS)"
            variant="remote"
            load={exposure.loadRemoteConfig}
            save={exposure.saveRemoteConfig}
            flash={flash}
            disabled={!status?.privileged || (busyNow && busy.key !== 'saveConfig')}
            disabledNote={
              status?.privileged
                ? undefined
                : 'Cần quyền root/sudo để thay đổi cấu hình dịch vụ trên VPS.'
            }
            onSaved={() => void refreshStatus()}
            hostOptions={REMOTE_HOST_OPTIONS}
          />
          <LogsCard
            log={log}
            canRead={can.logs}
            canUpdate={can.update}
            running={runningOf('logs', 'updaterLog', 'update')}
            onLogs={() => showLog('logs', () => api.remoteLogs(100))}
            onUpdaterLog={() => showLog('updaterLog', api.remoteUpdaterLog)}
            onUpdate={() => serviceAction('update', () => api.remoteUpdate(''))}
          >
            <LiveLog key={key} enabled={can.logs} flash={flash} />
          </LogsCard>
          <DangerCard
            confirmOpen={uninstallOpen}
            deleteData={deleteData}
            canOpen={can.uninstall}
            canConfirm={can.confirmUninstall}
            running={busy.key === 'uninstall'}
            onOpen={setUninstallOpen}
            onDeleteData={setDeleteData}
            onUninstall={() => {
              setUninstallOpen(false);
              serviceAction('uninstall', () => api.remoteUninstall(deleteData));
            }}
          />
        </>
      ) : null}
      {status?.reachable ? (
        <BackupCard
          restorePath={restorePath}
          result={backupResult}
          canBackup={can.backup}
          canRestore={can.restore}
          canConfirm={!busyNow}
          running={runningOf('backup', 'restore')}
          onBackup={backup}
          onPickRestore={pickRestore}
          onRestore={restore}
          onCancelRestore={() => setRestorePath('')}
        />
      ) : null}
      {status?.reachable ? (
        <KeyLoginCard
          keyLogin={conn.auth === 'key'}
          canSetUp={!busyNow}
          canSwitch={can.install}
          confirmOpen={passwordOffOpen}
          running={runningOf('keySetup', 'passwordOff', 'passwordOn')}
          onSetUp={ssh.setUpKeyLogin}
          onOpenConfirm={setPasswordOffOpen}
          onPasswordOff={() => {
            setPasswordOffOpen(false);
            ssh.passwordLogin(false);
          }}
          onPasswordOn={() => ssh.passwordLogin(true)}
        />
      ) : null}
    </div>
  );
}
