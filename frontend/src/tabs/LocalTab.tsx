// The "Windows" tab: the gateway engine on this PC. Every fact comes from a bound method and
// every button is one; this view only decides what to show and when to ask again.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { subscribeProgress } from '../bridge';
import { GatewayConfigCard } from '../GatewayConfigCard';
import { copyToClipboard, errorText, failureText } from '../messages';
import type {
  ActionResult,
  LocalAddress,
  ManagerConfig,
  PasswordInfo,
  PortCheck,
  ResourceProgress,
  Status,
  UpdateInfo,
} from '../types';
import { localHostOptions } from './hostOptions';
import { MissingEngineBanner, UpdateBanner } from './local/Banners';
import {
  buttonStates,
  lanAddress,
  showMissingEngine,
  showUpdate,
  updateCheckMessage,
} from './local/derive';
import { LanBar } from './local/LanBar';
import { PasswordCard } from './local/PasswordCard';
import { ProgressCard } from './local/ProgressCard';
import { SettingsCard } from './local/SettingsCard';
import { StatusBar } from './local/StatusBar';
import { ToolsCard } from './local/ToolsCard';
import './local/local.css';
import type { TabProps } from './types';

export const REFRESH_MS = 3000;

type Action = 'start' | 'stop' | 'restart' | 'clean';

export function LocalTab({ flash }: TabProps) {
  const [status, setStatus] = useState<Status | null>(null);
  const [config, setConfig] = useState<ManagerConfig | null>(null);
  // Which action runs (null when none): the busy flag, and the button that shows the spinner.
  const [running, setRunning] = useState<Action | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [password, setPassword] = useState<PasswordInfo | null>(null);
  const [passwordShown, setPasswordShown] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [ports, setPorts] = useState<PortCheck | null>(null);
  const [progress, setProgressState] = useState<ResourceProgress | null>(null);
  const [addresses, setAddresses] = useState<LocalAddress[]>([]);
  const [lanShared, setLanShared] = useState(false);
  const [lanBusy, setLanBusy] = useState(false);
  const [reloadKey, setReloadKey] = useState(0);

  // Answers that come back after the tab has gone are dropped.
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const progressRef = useRef<ResourceProgress | null>(null);
  const setProgress = useCallback((p: ResourceProgress | null) => {
    progressRef.current = p;
    if (alive.current) setProgressState(p);
  }, []);

  // Background refresh: a failed read keeps what is on screen, so nothing flickers. A slow
  // answer that comes back after a newer one was shown is dropped, so the bar never steps
  // back to an older state (a probe can take seconds while an action's refresh is quicker).
  const refreshSeq = useRef({ issued: 0, status: 0, config: 0 });
  const refreshing = useRef(0);
  const refresh = useCallback(async () => {
    const seq = ++refreshSeq.current.issued;
    refreshing.current++;
    try {
      const s = await api.getStatus();
      if (alive.current && s && seq > refreshSeq.current.status) {
        refreshSeq.current.status = seq;
        setStatus(s);
      }
    } catch {
      /* keep the old status */
    }
    try {
      const c = await api.getConfig();
      if (alive.current && c && seq > refreshSeq.current.config) {
        refreshSeq.current.config = seq;
        setConfig(c);
      }
    } catch {
      /* keep the old config */
    } finally {
      refreshing.current--;
    }
  }, []);

  const reloadAddresses = useCallback(() => {
    api.getLANAddresses().then(
      (list) => alive.current && setAddresses(Array.isArray(list) ? list : []),
      () => {},
    );
  }, []);

  const readLanShared = useCallback(() => {
    api.getGatewayConfig().then(
      (cfg) => alive.current && setLanShared(!!cfg?.lanPublic),
      () => {},
    );
  }, []);

  useEffect(() => {
    void refresh();
    // A tick while the last refresh still waits adds nothing but load: skip it.
    const timer = setInterval(() => {
      if (refreshing.current === 0) void refresh();
    }, REFRESH_MS);
    reloadAddresses();
    readLanShared();
    const unsubscribe = subscribeProgress((p) => setProgress(p));
    return () => {
      clearInterval(timer);
      unsubscribe();
    };
  }, [refresh, reloadAddresses, readLanShared, setProgress]);

  // The update check follows the running engine's version: on show, and on every change.
  const appVersion = status?.appVersion ?? '';
  useEffect(() => {
    api.checkUpdate().then(
      (info) => alive.current && info && setUpdate(info),
      () => {},
    );
  }, [appVersion]);

  const runAction = useCallback(
    async (action: Action, call: () => Promise<ActionResult>) => {
      setRunning(action);
      try {
        const res = await call();
        flash(res.message);
      } catch (err) {
        flash(failureText(err));
      }
      if (alive.current) setRunning(null);
      await refresh();
    },
    [flash, refresh],
  );

  const onStart = async () => {
    setProgress(null);
    await runAction('start', api.start);
    // A failed download keeps its red card until the next start; any other trace goes.
    if (progressRef.current?.phase !== 'error') setProgress(null);
  };

  const onClean = () => {
    setPorts(null);
    void runAction('clean', api.clean);
  };

  const onCheckPorts = () => {
    api.checkPorts().then(
      (res) => alive.current && setPorts(res),
      (err) => flash(failureText(err)),
    );
  };

  const onOpenPanel = () => {
    api.openPanel().catch((err) => flash(failureText(err)));
  };

  const onToggleLan = async (on: boolean) => {
    setLanBusy(true);
    try {
      const res = await api.setLANShare(on);
      flash(res.message);
      if (res.ok && alive.current) {
        setLanShared(!!res.config?.lanPublic);
        setReloadKey((k) => k + 1);
        reloadAddresses();
      }
    } catch (err) {
      flash(failureText(err));
    }
    if (alive.current) setLanBusy(false);
  };

  const onShowPassword = () => {
    api.getInitialPassword().then(
      (info) => {
        if (!alive.current) return;
        setPassword(info);
        setPasswordShown(true);
      },
      (err) => flash(failureText(err)),
    );
  };

  const onPickBinary = () => {
    api.pickBinary().then(
      (path) => {
        if (!path) return; // the dialog was cancelled
        flash('Đã đặt đường dẫn.');
        void refresh();
      },
      (err) => flash(failureText(err)),
    );
  };

  const onCheckUpdate = () => {
    api.checkUpdate().then(
      (info) => {
        if (alive.current) setUpdate(info);
        flash(updateCheckMessage(info));
      },
      (err) => flash('Lỗi cập nhật: ' + errorText(err)),
    );
  };

  const onConfigSaved = useCallback(() => {
    reloadAddresses();
    readLanShared();
  }, [reloadAddresses, readLanShared]);

  const busy = running !== null;
  const can = buttonStates(status, busy);
  const spin = (a: Action) => (running === a ? ' busy' : '');

  return (
    <div class="localtab">
      <StatusBar status={status} onGear={() => setSettingsOpen((o) => !o)} />
      {showUpdate(update) && update ? <UpdateBanner info={update} onOpenPanel={onOpenPanel} /> : null}
      {showMissingEngine(status, progress) ? (
        <MissingEngineBanner onSettings={() => setSettingsOpen(true)} />
      ) : null}
      <ProgressCard progress={progress} />

      <LanBar
        shared={lanShared}
        busy={lanBusy}
        address={lanAddress(addresses)}
        onToggle={(on) => void onToggleLan(on)}
      />

      <div class="actions">
        <button
          type="button"
          class={'primary' + spin('start')}
          disabled={!can.start}
          onClick={() => void onStart()}
        >
          Khởi động
        </button>
        <button
          type="button"
          class={spin('stop').trim()}
          disabled={!can.stop}
          onClick={() => void runAction('stop', api.stop)}
        >
          Dừng
        </button>
        <button
          type="button"
          class={spin('restart').trim()}
          disabled={!can.restart}
          onClick={() => void runAction('restart', api.restart)}
        >
          Khởi động lại
        </button>
      </div>
      <button type="button" class="wide" disabled={!can.openPanel} onClick={onOpenPanel}>
        Mở bảng điều khiển ↗
      </button>

      <PasswordCard
        info={password}
        shown={passwordShown}
        onShow={onShowPassword}
        onCopy={(text) => void copyToClipboard(text, flash)}
      />

      <GatewayConfigCard
        title="Cấu hình dịch vụ"
        variant="local"
        load={api.getGatewayConfig}
        save={api.setGatewayConfig}
        flash={flash}
        hostOptions={localHostOptions(addresses)}
        reloadKey={reloadKey}
        onSaved={onConfigSaved}
      />

      <ToolsCard
        enabled={can.tools}
        cleaning={running === 'clean'}
        ports={ports}
        onClean={onClean}
        onCheckPorts={onCheckPorts}
      />

      {settingsOpen ? (
        <SettingsCard
          config={config}
          onClose={() => setSettingsOpen(false)}
          onPick={onPickBinary}
          onCheckUpdate={onCheckUpdate}
        />
      ) : null}
    </div>
  );
}
