// The server picker at the top of the "Linux (VPS)" tab: the saved servers by their labels and
// "Thêm VPS", with renaming and forgetting. Choosing another server while connected leaves the
// connected one first, after a confirmation when an operation is running on it.
import { useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { failureText, type Flash } from '../../messages';
import type { SavedServerInfo, SSHConn } from '../../types';
import type { Busy } from './hooks';
import { NEW_SERVER, pickerValue, pickStep, UNSAVED_CURRENT, unsavedLabel } from './picker';
import type { BusyKey } from './useConnection';

// What the picker needs of the connection side (useConnection).
export interface PickerConnection {
  conn: SSHConn | null;
  servers: SavedServerInfo[];
  chosen: string | null;
  disconnecting: boolean;
  reloadServers: () => Promise<void>;
  fillFrom: (s: SavedServerInfo) => void;
  connectServer: (s: SavedServerInfo) => void;
  newServer: () => void;
  leave: () => Promise<boolean>;
  setChosen: (id: string | null) => void;
}

const CONNECTING: (BusyKey | null)[] = ['connect', 'saved', 'trust', 'change'];
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function useServerPicker(ssh: PickerConnection, busy: Busy<BusyKey>, flash: Flash) {
  const [renameText, setRenameText] = useState<string | null>(null);
  const [forgetOpen, setForgetOpen] = useState(false);
  const [forgetKey, setForgetKey] = useState(false);
  const [switchTo, setSwitchTo] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const busyKey = useRef(busy.key);
  busyKey.current = busy.key;

  const value = pickerValue(ssh.conn, ssh.servers, ssh.chosen);
  const current = ssh.servers.find((s) => s.id === value) ?? null;

  const closeEditors = () => {
    setRenameText(null);
    setForgetOpen(false);
    setSwitchTo(null);
  };

  const proceed = (target: string) => {
    if (target === NEW_SERVER) {
      ssh.newServer();
      return;
    }
    const s = ssh.servers.find((e) => e.id === target);
    if (!s) return;
    if (s.hasSecret) ssh.connectServer(s);
    else ssh.fillFrom(s);
  };

  // Disconnecting ends the running operation's wait too; its answer is awaited before the next
  // server comes, so that nothing of the previous one lands on the new screen.
  const leaveThen = async (target: string) => {
    setSwitching(true);
    try {
      if (!(await ssh.leave())) return;
      for (let i = 0; i < 150 && busyKey.current !== null; i++) await sleep(100);
      proceed(target);
    } finally {
      setSwitching(false);
    }
  };

  const choose = (target: string) => {
    closeEditors();
    const step = pickStep(target, value, !!ssh.conn, busy.key !== null, ssh.servers);
    if (step.kind === 'none') return;
    if (step.kind === 'switch') {
      if (step.confirm) setSwitchTo(target);
      else void leaveThen(target);
      return;
    }
    proceed(target);
  };

  const rename = () => {
    const id = current?.id;
    const label = renameText ?? '';
    if (!id) return;
    void busy.run('rename', async () => {
      try {
        const res = await api.serverRename(id, label);
        flash(res.message);
        if (res.ok) {
          setRenameText(null);
          await ssh.reloadServers();
        }
      } catch (err) {
        flash(failureText(err));
      }
    });
  };

  const forget = () => {
    const id = current?.id;
    if (!id) return;
    const withKey = forgetKey;
    void busy.run('forgetServer', async () => {
      try {
        const res = await api.serverForget(id, withKey);
        flash(res.message);
        if (res.ok) {
          setForgetOpen(false);
          setForgetKey(false);
          if (!ssh.conn) ssh.setChosen(NEW_SERVER);
          await ssh.reloadServers();
        }
      } catch (err) {
        flash(failureText(err));
      }
    });
  };

  return {
    value,
    current,
    renameText,
    setRenameText,
    forgetOpen,
    setForgetOpen: (open: boolean) => {
      setForgetOpen(open);
      setForgetKey(false);
      setRenameText(null);
    },
    forgetKey,
    setForgetKey,
    switchTo,
    choose,
    confirmSwitch: () => {
      const target = switchTo;
      setSwitchTo(null);
      if (target !== null) void leaveThen(target);
    },
    cancelSwitch: () => setSwitchTo(null),
    rename,
    forget,
    // Choosing waits while a connect runs or the previous server is being left.
    locked: switching || ssh.disconnecting || CONNECTING.includes(busy.key),
    editing: busy.key === 'rename' || busy.key === 'forgetServer',
  };
}

export type Picker = ReturnType<typeof useServerPicker>;

const inputValue = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function ServerPicker({ picker, ssh }: { picker: Picker; ssh: PickerConnection }) {
  const { value, current } = picker;
  const labelOf = (id: string | null) =>
    id === NEW_SERVER ? 'VPS mới' : ssh.servers.find((s) => s.id === id)?.label ?? '';
  if (ssh.servers.length === 0 && !ssh.conn) return null;
  return (
    <section class="card picker" data-testid="server-picker">
      <div class="row">
        <label class="pickfield">
          <span class="muted small">VPS</span>
          <select
            class="inp"
            aria-label="Chọn VPS"
            value={value}
            disabled={picker.locked}
            onChange={(e) => {
              const target = (e.currentTarget as HTMLSelectElement).value;
              // The shown server changes only once the choice is carried out.
              (e.currentTarget as HTMLSelectElement).value = value;
              picker.choose(target);
            }}
          >
            {ssh.servers.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
            {value === UNSAVED_CURRENT && ssh.conn ? (
              <option value={UNSAVED_CURRENT}>{unsavedLabel(ssh.conn)}</option>
            ) : null}
            <option value={NEW_SERVER}>＋ Thêm VPS</option>
          </select>
        </label>
        {current ? (
          <div class="pickactions">
            <button
              type="button"
              class="link"
              disabled={picker.editing}
              onClick={() => {
                picker.setForgetOpen(false);
                picker.setRenameText(current.label);
              }}
            >
              Đổi tên
            </button>
            <button
              type="button"
              class="link errtext"
              disabled={picker.editing}
              onClick={() => picker.setForgetOpen(true)}
            >
              Xóa khỏi danh sách…
            </button>
          </div>
        ) : null}
      </div>

      {current && picker.renameText !== null ? (
        <div class="row rename">
          <input
            class="inp"
            type="text"
            aria-label="Tên VPS"
            spellcheck={false}
            value={picker.renameText}
            onInput={(e) => picker.setRenameText(inputValue(e))}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !picker.editing) picker.rename();
            }}
          />
          <button
            type="button"
            class={picker.editing ? 'primary busy' : 'primary'}
            disabled={picker.editing}
            onClick={picker.rename}
          >
            Lưu tên
          </button>
          <button type="button" disabled={picker.editing} onClick={() => picker.setRenameText(null)}>
            Hủy
          </button>
        </div>
      ) : null}

      {current && picker.forgetOpen ? (
        <div class="confirm" data-testid="forget-server">
          <p class="small">
            {'Xóa “' + current.label + '” khỏi danh sách VPS đã lưu? Mật khẩu hoặc khóa SSH đã lưu cho VPS này cũng bị xóa khỏi máy.'}
          </p>
          <label class="check">
            <input
              type="checkbox"
              checked={picker.forgetKey}
              onChange={(e) => picker.setForgetKey((e.currentTarget as HTMLInputElement).checked)}
            />
            <span class="small">
              Xóa luôn khóa host đã tin cậy (lần kết nối sau sẽ phải xác nhận lại vân tay)
            </span>
          </label>
          <div class="actions">
            <button
              type="button"
              class={picker.editing ? 'danger busy' : 'danger'}
              disabled={picker.editing}
              onClick={picker.forget}
            >
              Xóa
            </button>
            <button type="button" disabled={picker.editing} onClick={() => picker.setForgetOpen(false)}>
              Hủy
            </button>
          </div>
        </div>
      ) : null}

      {picker.switchTo !== null ? (
        <div class="confirm" data-testid="switch-server">
          <p class="small">
            {'Đang có thao tác chạy trên VPS hiện tại. Chuyển sang “' +
              labelOf(picker.switchTo) +
              '” sẽ ngắt kết nối và dừng thao tác đó giữa chừng. Tiếp tục?'}
          </p>
          <div class="actions">
            <button type="button" class="danger" onClick={picker.confirmSwitch}>
              Chuyển VPS
            </button>
            <button type="button" onClick={picker.cancelSwitch}>
              Hủy
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
