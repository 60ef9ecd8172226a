// The server's configuration as the tab knows it, and the exposure choices applied to it:
// the copy behind the exposure card and the panel button, the configuration card's load
// and save, and "Áp dụng" with its confirmations.
import { useCallback, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { failureText, type Flash } from '../../messages';
import type { GatewayConfig } from '../../types';
import { applyStep, pendingChange, type Exposure } from './derive';
import type { ExposureConfirm } from './ExposureCard';
import { useAlive, useLatest, type Busy } from './hooks';
import type { BusyKey } from './useConnection';

// `busy` is the tab's one operation flag: an exposure change or a configuration save never runs
// beside another server operation (a password reset, an uninstall).
export function useExposure(
  flash: Flash,
  refreshStatus: () => Promise<void>,
  busy: Busy<BusyKey>,
) {
  const alive = useAlive();
  const [copy, setCopy] = useState<GatewayConfig | null>(null);
  const [cardKey, setCardKey] = useState(0);
  const [wanted, setWanted] = useState<Exposure>({ panel: true, proxy: true });
  const [confirm, setConfirm] = useState<ExposureConfirm>(null);
  const answers = useLatest();
  // One read of the configuration serves everyone who asks while it runs (the status
  // effect and the card that mounts beside it); a write makes the next ask read afresh.
  const inflight = useRef<Promise<GatewayConfig> | null>(null);
  const chosen = useRef(false);
  // Saved choices go out one after another, so the last tick is the one that stays.
  const prefsQueue = useRef<Promise<unknown>>(Promise.resolve());

  // Read at start and again for each server connected: the choices are kept per server.
  const prefsAnswers = useLatest();
  const reloadPrefs = useCallback(() => {
    chosen.current = false;
    const t = prefsAnswers.ticket();
    // After the choices still on their way out, so that the answer holds them.
    prefsQueue.current
      .then(() => api.getExposePrefs())
      .then(
        (p) => {
          if (!alive.current || chosen.current || !p || !prefsAnswers.take(t)) return;
          setWanted({ panel: !!p.panelPublic, proxy: !!p.proxyPublic });
        },
        () => {},
      );
  }, [alive, prefsAnswers]);

  const loadRemoteConfig = useCallback((): Promise<GatewayConfig> => {
    if (!inflight.current) {
      const t = answers.ticket();
      const read = api.remoteGetConfig().then((res) => {
        if (!res.ok) throw new Error(res.message);
        if (alive.current && answers.take(t)) setCopy(res.config);
        return res.config;
      });
      inflight.current = read;
      const done = () => {
        if (inflight.current === read) inflight.current = null;
      };
      read.then(done, done);
    }
    return inflight.current;
  }, [alive, answers]);

  const { claim } = busy;
  const saveRemoteConfig = useCallback(
    (cfg: GatewayConfig) =>
      claim('saveConfig', () =>
        api.remoteSetConfig(cfg).finally(() => {
          inflight.current = null;
        }),
      ),
    [claim],
  );

  const savePrefs = (w: Exposure) => {
    prefsQueue.current = prefsQueue.current
      .then(() => api.setExposePrefs(w.panel, w.proxy))
      .catch(() => {});
  };

  const choose = (w: Exposure) => {
    chosen.current = true;
    setWanted(w);
    // A confirmation asked about the previous choice.
    setConfirm(null);
    savePrefs(w);
  };

  // Status, configuration copy and a fresh configuration card, read together.
  const refreshAll = async () => {
    inflight.current = null;
    const read = loadRemoteConfig();
    setCardKey((k) => k + 1);
    await Promise.all([refreshStatus(), read.catch(() => {})]);
  };

  const applyExposure = () => {
    setConfirm(null);
    const w = wanted;
    void busy.run('exposure', async () => {
      try {
        const res = await api.remoteSetExposure(w.panel, w.proxy);
        flash(res.message);
        savePrefs(w);
      } catch (err) {
        flash(failureText(err));
      }
      if (alive.current) await refreshAll();
    });
  };

  const apply = () => {
    const step = applyStep(copy, wanted);
    if (step === 'confirmPublish') setConfirm('publish');
    else if (step === 'confirmUnpublish') setConfirm('unpublish');
    else applyExposure();
  };

  // The copy belongs to one connection.
  const forget = () => {
    answers.reset();
    inflight.current = null;
    setCopy(null);
    setConfirm(null);
  };

  return {
    copy,
    cardKey,
    wanted,
    confirm,
    pending: pendingChange(copy, wanted),
    running: busy.key === 'exposure',
    loadRemoteConfig,
    saveRemoteConfig,
    choose,
    apply,
    applyExposure,
    cancelConfirm: () => setConfirm(null),
    forget,
    refreshAll,
    reloadPrefs,
  };
}
