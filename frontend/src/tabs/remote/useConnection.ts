// The connection side of the "Linux (VPS)" tab: the SSH form with remembered details, the
// host-key confirmation, the forced first-login password change, forgetting and disconnecting.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { subscribeLinkState } from '../../bridge';
import { failureText, type Flash } from '../../messages';
import type { SavedServerInfo, SSHConn, SSHResult } from '../../types';
import { authKind, type AuthKind, type ConnectFields } from './ConnectForm';
import { checkNewPassword, sshPort } from './derive';
import { runner, useAlive, useLatest, type Busy } from './hooks';
import { NEW_SERVER } from './picker';

export type BusyKey =
  | 'connect'
  | 'saved'
  | 'trust'
  | 'change'
  | 'forget'
  | 'disconnect'
  | 'install'
  | 'start'
  | 'stop'
  | 'restart'
  | 'panel'
  | 'getPassword'
  | 'backup'
  | 'restore'
  | 'resetPassword'
  | 'logs'
  | 'updaterLog'
  | 'update'
  | 'uninstall'
  | 'exposure'
  | 'saveConfig'
  | 'pickKey'
  | 'keySetup'
  | 'passwordOff'
  | 'passwordOn'
  | 'rename'
  | 'forgetServer';

type ConnectCall = () => Promise<SSHResult>;

// A connect that stopped at a new host key (kind "needsTrust"), to be repeated as it was once
// the key is trusted.
interface PendingConnect {
  call: ConnectCall;
  followUp?: () => void;
}

const EMPTY_FORM: ConnectFields = {
  host: '',
  port: '22',
  user: 'root',
  password: '',
  remember: false,
  auth: 'password',
  keyPath: '',
  useAgent: false,
  passphrase: '',
};

export function useConnection(
  flash: Flash,
  busy: Busy<BusyKey>,
  onDisconnected: () => void,
  onReconnected: () => void = () => {},
) {
  const alive = useAlive();
  const [conn, setConn] = useState<SSHConn | null>(null);
  const [fields, setFields] = useState<ConnectFields>(EMPTY_FORM);
  const [saved, setSaved] = useState(false);
  const [savedAuth, setSavedAuth] = useState<AuthKind>('password');
  const [fingerprint, setFingerprint] = useState('');
  const [changeOpen, setChangeOpen] = useState(false);
  // The link dropped by itself and the back end is dialling again; the screen stays.
  const [reconnecting, setReconnecting] = useState(false);
  const [disconnecting, setDisconnecting] = useState(false);
  const [change, setChange] = useState({ next: '', repeat: '' });
  const pending = useRef<PendingConnect | null>(null);
  // The password typed for the last connect from the form, kept only here: a forced change
  // needs it as the current password, and the saved-password road never has it.
  const currentPassword = useRef('');
  // Remembered details fill the form only until the user types into it.
  const typed = useRef(false);
  const connAnswers = useLatest();
  const runRemote = runner(busy, flash);
  // The saved servers of the picker, and the one chosen there while not connected (null: none
  // chosen yet, the form holds the most recently used one; NEW_SERVER: a new one).
  const [servers, setServers] = useState<SavedServerInfo[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const chosenServer = chosen ? servers.find((s) => s.id === chosen) ?? null : null;

  const reloadServers = useCallback(async () => {
    try {
      const list = await api.serverList();
      if (alive.current) setServers(list ?? []);
    } catch {
      // An older back end without the list: the form alone still works.
    }
  }, [alive]);

  const readConnection = useCallback(async () => {
    const t = connAnswers.ticket();
    const c = await api.sshStatus();
    if (alive.current && connAnswers.take(t)) setConn(c?.connected ? c : null);
  }, [alive, connAnswers]);

  const readSaved = useCallback(
    async (fillForm: boolean) => {
      const creds = await api.sshSavedCreds();
      if (!alive.current || !creds) return;
      const auth = authKind(creds.auth);
      setSaved(!!creds.remembered);
      setSavedAuth(auth);
      if (!fillForm || typed.current) return;
      setFields((f) => ({
        ...f,
        host: creds.host || f.host,
        port: creds.port ? String(creds.port) : f.port,
        user: creds.user || f.user,
        remember: !!creds.remembered,
        ...(auth === 'key'
          ? { auth, keyPath: creds.keyPath ?? '', useAgent: !creds.keyPath }
          : {}),
      }));
    },
    [alive],
  );

  useEffect(() => {
    readConnection().catch(() => {});
    readSaved(true).catch(() => {});
    void reloadServers();
  }, [readConnection, readSaved, reloadServers]);

  const latestHandlers = useRef({ onDisconnected, onReconnected, flash });
  latestHandlers.current = { onDisconnected, onReconnected, flash };
  useEffect(
    () =>
      subscribeLinkState((e) => {
        if (!alive.current || !e) return;
        const h = latestHandlers.current;
        h.flash(e.message);
        if (e.state === 'reconnecting') {
          setReconnecting(true);
        } else if (e.state === 'connected') {
          setReconnecting(false);
          readConnection().catch(() => {});
          h.onReconnected();
        } else if (e.state === 'lost') {
          setReconnecting(false);
          connAnswers.reset();
          setConn(null);
          h.onDisconnected();
        }
      }),
    [alive, connAnswers, readConnection],
  );

  const connectFlow = useCallback(
    async (call: ConnectCall, followUp?: () => void) => {
      try {
        const res = await call();
        if (res.kind === 'needsTrust') {
          pending.current = { call, followUp };
          if (alive.current) setFingerprint(res.output);
          return;
        }
        if (res.kind === 'needsPasswordChange') {
          if (alive.current) setChangeOpen(true);
          return;
        }
        flash(res.message);
        if (!res.ok) return;
        followUp?.();
        if (alive.current) setChosen(null);
        await readConnection();
        // A connect with "remember" ticked may have just stored the password.
        readSaved(false).catch(() => {});
        void reloadServers();
      } catch (err) {
        flash(failureText(err));
      }
    },
    [alive, flash, readConnection, readSaved, reloadServers],
  );

  const setField = (patch: Partial<ConnectFields>) => {
    typed.current = true;
    setFields((f) => ({ ...f, ...patch }));
  };
  const clearPassword = () => setFields((f) => ({ ...f, password: '' }));
  const clearPassphrase = () => setFields((f) => ({ ...f, passphrase: '' }));

  const connect = () => {
    const { host, port, user, password, remember } = fields;
    if (fields.auth === 'key') {
      const keyPath = fields.useAgent ? '' : fields.keyPath;
      if (!fields.useAgent && !keyPath) {
        flash('Hãy chọn tệp khóa SSH (hoặc dùng SSH agent).');
        return;
      }
      const { passphrase } = fields;
      currentPassword.current = '';
      const call = () =>
        api.sshConnectKey(host, sshPort(port), user, keyPath, fields.useAgent ? '' : passphrase, remember);
      void busy.run('connect', () => connectFlow(call, clearPassphrase));
      return;
    }
    currentPassword.current = password;
    const call = () => api.sshConnect(host, sshPort(port), user, password, remember);
    void busy.run('connect', () => connectFlow(call, clearPassword));
  };

  const pickKey = () =>
    void busy.run('pickKey', async () => {
      try {
        const path = await api.pickSSHKey();
        if (path && alive.current) setField({ keyPath: path, useAgent: false });
      } catch (err) {
        flash(failureText(err));
      }
    });

  // This PC's own key onto the server; the saved login becomes that key.
  const setUpKeyLogin = () =>
    void runRemote('keySetup', api.sshSetUpKeyLogin, () => {
      void reloadServers();
      return readSaved(false);
    });

  const passwordLogin = (enabled: boolean) =>
    void runRemote(enabled ? 'passwordOn' : 'passwordOff', () => api.remotePasswordLogin(enabled));

  const connectSaved = () => {
    currentPassword.current = '';
    const id = chosenServer?.id;
    void busy.run('saved', () => connectFlow(id ? () => api.serverConnect(id) : api.sshConnectSaved));
  };

  // The picker: a saved server into the form (its secret, if any, stays in the back end).
  const fillFrom = (server: SavedServerInfo) => {
    typed.current = true;
    setChosen(server.id);
    setFields({
      ...EMPTY_FORM,
      host: server.host,
      port: String(server.port),
      user: server.user,
      auth: authKind(server.auth),
      useAgent: false,
      remember: server.hasSecret,
    });
  };
  const connectServer = (server: SavedServerInfo) => {
    fillFrom(server);
    currentPassword.current = '';
    void busy.run('saved', () => connectFlow(() => api.serverConnect(server.id)));
  };
  const newServer = () => {
    typed.current = true;
    setChosen(NEW_SERVER);
    setFields(EMPTY_FORM);
  };

  const trust = () =>
    void busy.run('trust', async () => {
      const p = pending.current;
      pending.current = null;
      setFingerprint('');
      if (!p) return;
      try {
        const res = await api.sshTrust();
        if (!res.ok) {
          flash(res.message);
          return;
        }
      } catch (err) {
        flash(failureText(err));
        return;
      }
      // The very same connect as before: the password leaves this PC only now.
      await connectFlow(p.call, p.followUp);
    });

  const cancelTrust = () => {
    pending.current = null;
    setFingerprint('');
  };

  const closeChange = () => {
    setChangeOpen(false);
    setChange({ next: '', repeat: '' });
  };

  const submitChange = () => {
    const check = checkNewPassword(change.next, change.repeat, currentPassword.current);
    if (check.kind !== 'go') {
      flash(check.message);
      if (check.kind === 'close') closeChange();
      return;
    }
    const { host, port, user, remember } = fields;
    const current = currentPassword.current;
    const next = change.next;
    setChangeOpen(false);
    const call = () => api.sshConnectChangePassword(host, sshPort(port), user, current, next, remember);
    void busy.run('change', () =>
      connectFlow(call, () => {
        clearPassword();
        setChange({ next: '', repeat: '' });
        currentPassword.current = '';
      }),
    );
  };

  const forget = () => {
    const id = chosenServer?.id;
    const call = id ? () => api.serverForget(id, false) : api.sshForget;
    void runRemote('forget', call, () => {
      setSaved(false);
      if (id) setChosen(NEW_SERVER);
      void reloadServers();
    });
  };

  // Not under the busy flag: it must work while a server command hangs, and it ends that command's
  // wait too.
  const disconnect = async (): Promise<boolean> => {
    if (disconnecting) return false;
    setDisconnecting(true);
    try {
      const res = await api.sshDisconnect();
      flash(res.message);
      if (!res.ok || !alive.current) return false;
      // Anything still on its way belongs to the connection that just ended.
      connAnswers.reset();
      setReconnecting(false);
      setConn(null);
      onDisconnected();
      return true;
    } catch (err) {
      flash(failureText(err));
      return false;
    } finally {
      if (alive.current) setDisconnecting(false);
    }
  };

  return {
    conn,
    fields,
    setField,
    saved: chosen === null ? saved : !!chosenServer?.hasSecret,
    savedAuth: chosenServer ? authKind(chosenServer.auth) : savedAuth,
    servers,
    chosen,
    reloadServers,
    fillFrom,
    connectServer,
    newServer,
    leave: disconnect,
    setChosen,
    fingerprint,
    changeOpen,
    change,
    setChange: (patch: { next?: string; repeat?: string }) => setChange((c) => ({ ...c, ...patch })),
    connect,
    pickKey,
    setUpKeyLogin,
    passwordLogin,
    connectSaved,
    trust,
    cancelTrust,
    submitChange,
    cancelChange: closeChange,
    forget,
    disconnect: () => void disconnect(),
    disconnecting,
    reconnecting,
  };
}
