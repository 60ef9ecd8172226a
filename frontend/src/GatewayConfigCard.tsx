// The one form for a gateway configuration, on this PC and on the server. It never validates:
// the back end owns every rule and the card shows its message.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { errorText, failureText, type Flash } from './messages';
import type { GatewayConfig } from './types';

export interface HostOption {
  label: string;
  value: string;
}

export interface SaveResult {
  ok: boolean;
  message: string;
}

export interface GatewayConfigCardProps {
  title: string;
  variant: 'local' | 'remote';
  // A new `load` function reloads the card, so owners pass a stable one (an operation of the
  // table, or one kept with useCallback), never a fresh arrow on every render.
  load: () => Promise<GatewayConfig>;
  save: (cfg: GatewayConfig) => Promise<SaveResult>;
  flash: Flash;
  disabled?: boolean;
  disabledNote?: string;
  onSaved?: () => void;
  hostOptions?: HostOption[];
  reloadKey?: unknown;
}

interface CardState {
  base: GatewayConfig | null; // as last loaded
  edit: GatewayConfig | null; // what the form shows
  saving: boolean;
  loadError: string;
  advanced: boolean;
}

type CardAction =
  | { type: 'loaded'; cfg: GatewayConfig }
  | { type: 'loadFailed'; error: string }
  | { type: 'edit'; patch: Partial<GatewayConfig> }
  | { type: 'saving'; on: boolean }
  | { type: 'saved'; reloaded: GatewayConfig | null }
  | { type: 'undo' }
  | { type: 'toggleAdvanced' };

const initialState: CardState = {
  base: null,
  edit: null,
  saving: false,
  loadError: '',
  advanced: false,
};

// Whole-record comparison, so typing a value back to its loaded form makes the card clean.
export function isDirty(s: Pick<CardState, 'base' | 'edit'>): boolean {
  return s.base !== null && s.edit !== null && JSON.stringify(s.base) !== JSON.stringify(s.edit);
}

function usesAdvanced(cfg: GatewayConfig): boolean {
  return cfg.nativeInbound || !!cfg.tlsCertFile || !!cfg.tlsKeyFile || !!cfg.panelAllowCIDR;
}

function reduce(s: CardState, a: CardAction): CardState {
  switch (a.type) {
    case 'loaded':
      // Unsaved edits survive a reload and are then compared with the new baseline.
      return {
        ...s,
        base: a.cfg,
        edit: isDirty(s) ? s.edit : a.cfg,
        loadError: '',
        advanced: s.advanced || usesAdvanced(a.cfg),
      };
    case 'loadFailed':
      return { ...s, loadError: a.error };
    case 'edit':
      return s.edit ? { ...s, edit: { ...s.edit, ...a.patch } } : s;
    case 'saving':
      return { ...s, saving: a.on };
    case 'saved':
      // Clean either way: when the reload fails, what was saved becomes the baseline.
      return a.reloaded ? { ...s, base: a.reloaded, edit: a.reloaded } : { ...s, base: s.edit };
    case 'undo':
      return { ...s, edit: s.base };
    case 'toggleAdvanced':
      return { ...s, advanced: !s.advanced };
  }
}

// The port field reads like a Go integer parse: anything but a plain base-10 number is 0,
// which the back end then refuses with its own message.
export function parsePort(text: string): number {
  const t = text.trim();
  return /^[+-]?\d+$/.test(t) ? Number.parseInt(t, 10) : 0;
}

const HINTS = {
  local: {
    effect: 'có hiệu lực ở lần khởi động tiếp theo',
    panel: 'Mặc định 127.0.0.1 — chỉ máy này mở được bảng điều khiển.',
  },
  remote: {
    effect: 'có hiệu lực sau khi khởi động lại dịch vụ',
    panel:
      'Giữ 127.0.0.1 để chỉ truy cập qua tunnel an toàn của Manager (khuyến nghị). Tunnel dùng đúng cổng này.',
  },
};

const NATIVE_LABEL =
  'Chế độ kết nối gốc mihomo (1 tầng) — chỉ dùng làm MẶC ĐỊNH LẦN ĐẦU cài đặt. Sau khi cài, hãy bật/tắt ngay trên bảng điều khiển Kestrava (bảng điều khiển là nơi quyết định).';

type TextField =
  | 'panelHost'
  | 'proxyHost'
  | 'connectHost'
  | 'panelAllowCIDR'
  | 'tlsCertFile'
  | 'tlsKeyFile';

export function GatewayConfigCard(props: GatewayConfigCardProps) {
  const { title, variant, load, save, flash, disabled, disabledNote, onSaved, hostOptions } = props;
  const [state, dispatch] = useReducer(reduce, initialState);
  // What the user typed in the port field, kept so that an emptied field stays empty.
  const [portText, setPortText] = useState('');
  const alive = useRef(true);
  const loadSeq = useRef(0);
  // Taken before the first await: a second click before the redraw must not save twice.
  const savingNow = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    const seq = ++loadSeq.current;
    load().then(
      (cfg) => {
        if (alive.current && seq === loadSeq.current) dispatch({ type: 'loaded', cfg });
      },
      (err) => {
        if (alive.current && seq === loadSeq.current)
          dispatch({ type: 'loadFailed', error: errorText(err) });
      },
    );
  }, [load, props.reloadKey]);

  const heading = <h2 class="cardtitle">{title}</h2>;
  if (state.loadError) {
    return (
      <section class="card">
        {heading}
        <div class="muted small">Không tải được cấu hình: {state.loadError}</div>
      </section>
    );
  }
  const edit = state.edit;
  if (!edit) {
    return (
      <section class="card">
        {heading}
        <div class="muted small">đang tải…</div>
      </section>
    );
  }

  const locked = !!disabled || state.saving;
  const dirty = isDirty(state);
  const hints = HINTS[variant];
  const portShown = parsePort(portText) === edit.panelPort ? portText : String(edit.panelPort);

  const text = (field: TextField, placeholder?: string) => (
    <input
      class="inp"
      type="text"
      spellcheck={false}
      autocomplete="off"
      placeholder={placeholder}
      disabled={locked}
      value={edit[field]}
      onInput={(e) =>
        dispatch({ type: 'edit', patch: { [field]: (e.currentTarget as HTMLInputElement).value } })
      }
    />
  );

  const onSave = async () => {
    if (savingNow.current) return;
    savingNow.current = true;
    dispatch({ type: 'saving', on: true });
    try {
      const res = await save(edit);
      flash(res.message);
      if (res.ok) {
        const seq = ++loadSeq.current;
        const reloaded = await load().catch(() => null);
        if (alive.current && seq === loadSeq.current) dispatch({ type: 'saved', reloaded });
        else if (alive.current) dispatch({ type: 'saved', reloaded: null });
        onSaved?.();
      }
    } catch (err) {
      flash(failureText(err));
    } finally {
      savingNow.current = false;
      if (alive.current) dispatch({ type: 'saving', on: false });
    }
  };

  return (
    <section class="card">
      <div class="row">
        {heading}
        <span class="muted small">{hints.effect}</span>
      </div>
      {disabled && disabledNote ? <div class="muted small">{disabledNote}</div> : null}

      <div class="grid2">
        <label class="field">
          <span class="muted small">Host bảng điều khiển</span>
          {text('panelHost')}
        </label>
        <label class="field">
          <span class="muted small">Cổng bảng điều khiển</span>
          <input
            class="inp"
            type="number"
            inputMode="numeric"
            min={1}
            max={65535}
            disabled={locked}
            value={portShown}
            onInput={(e) => {
              const raw = (e.currentTarget as HTMLInputElement).value;
              setPortText(raw);
              dispatch({ type: 'edit', patch: { panelPort: parsePort(raw) } });
            }}
          />
        </label>
      </div>
      <div class="muted small hint">{hints.panel}</div>

      <label class="field">
        <span class="muted small">Địa chỉ host cổng proxy</span>
        {text('proxyHost')}
      </label>
      <div class="muted small hint">
        Dùng 0.0.0.0 để cho phép thiết bị khác kết nối proxy (nên bật xác thực cho mọi cổng). Dùng
        127.0.0.1 để chỉ cho phép máy này.
      </div>

      <label class="field">
        <span class="muted small">Địa chỉ quảng bá cho thiết bị kết nối</span>
        {text('connectHost', 'để trống: tự nhận từ trình duyệt hoặc IP LAN')}
      </label>
      {hostOptions && hostOptions.length > 0 ? (
        <div class="chips">
          {hostOptions.map((o) => (
            <button
              type="button"
              key={o.label + '\u0000' + o.value}
              class={edit.connectHost === o.value ? 'chip on' : 'chip'}
              aria-pressed={edit.connectHost === o.value}
              disabled={locked}
              onClick={() => dispatch({ type: 'edit', patch: { connectHost: o.value } })}
            >
              {o.label}
            </button>
          ))}
        </div>
      ) : null}
      <div class="muted small hint">
        Địa chỉ hiển thị trong hướng dẫn/đường dẫn kết nối proxy. VPS: IP công khai của máy chủ; LAN:
        IP mạng nội bộ; hoặc 127.0.0.1.
      </div>

      <div>
        <button
          type="button"
          class="link"
          aria-expanded={state.advanced}
          onClick={() => dispatch({ type: 'toggleAdvanced' })}
        >
          {state.advanced ? '▾ Nâng cao' : '▸ Nâng cao'}
        </button>
      </div>

      {state.advanced ? (
        <div class="advanced">
          <label class="check">
            <input
              type="checkbox"
              checked={edit.nativeInbound}
              disabled={locked}
              onChange={(e) =>
                dispatch({
                  type: 'edit',
                  patch: { nativeInbound: (e.currentTarget as HTMLInputElement).checked },
                })
              }
            />
            <span>{NATIVE_LABEL}</span>
          </label>
          <label class="field">
            <span class="muted small">Giới hạn IP vào bảng điều khiển (tùy chọn)</span>
            {text('panelAllowCIDR', 'vd: 1.2.3.4, 10.0.0.0/8 — để trống: không giới hạn')}
          </label>
          <div class="muted small hint">
            Chỉ những IP/dải này mới mở được bảng điều khiển. 127.0.0.1 luôn được phép.
          </div>
          <label class="field">
            <span class="muted small">Đường dẫn chứng chỉ TLS (tùy chọn)</span>
            {text('tlsCertFile', 'để trống: dùng chứng chỉ tự ký')}
          </label>
          <label class="field">
            <span class="muted small">Đường dẫn khóa TLS (tùy chọn)</span>
            {text('tlsKeyFile', 'để trống: dùng chứng chỉ tự ký')}
          </label>
        </div>
      ) : null}

      <div class="actions2">
        <button type="button" class="primary" disabled={locked || !dirty} onClick={onSave}>
          Lưu cấu hình
        </button>
        <button
          type="button"
          disabled={locked || !dirty}
          onClick={() => dispatch({ type: 'undo' })}
        >
          Hoàn tác
        </button>
      </div>
    </section>
  );
}
