// The pieces of the connected screen that show the server and its service: connection bar,
// status bar, privilege banners, admin password, logs and update, and the danger zone.
import type { ComponentChildren } from 'preact';
import type { RemotePassword, RemoteStatus, SSHConn } from '../../types';
import { banner, statusDetail, statusLabel, statusTone, uninstallLabel } from './derive';

const spin = (on: boolean, base = '') => (on ? (base + ' busy').trim() : base);

export function ConnBar(props: { conn: SSHConn; enabled: boolean; running: boolean; onDisconnect: () => void }) {
  const { conn } = props;
  return (
    <div class="connbar" data-testid="connbar">
      <div class="conninfo">
        <div>
          <b>
            {conn.user}@{conn.host}
          </b>
          <span class="muted">{' :' + conn.port}</span>
        </div>
        <div class="fp muted" title={conn.fingerprint}>
          {conn.fingerprint}
        </div>
      </div>
      <button
        type="button"
        class={spin(props.running, 'link')}
        disabled={!props.enabled}
        onClick={props.onDisconnect}
      >
        Ngắt kết nối
      </button>
    </div>
  );
}

export function ServerStatusBar(props: {
  status: RemoteStatus | null;
  enabled: boolean;
  running: boolean;
  onRefresh: () => void;
}) {
  const { status } = props;
  return (
    <div class={'status ' + statusTone(status)} data-testid="status">
      <span class="dot" aria-hidden="true" />
      <div class="info">
        <div class="label">{statusLabel(status)}</div>
        <div class="muted small detail">{statusDetail(status)}</div>
      </div>
      <button
        type="button"
        class={spin(props.running, 'icon')}
        title="Làm mới"
        aria-label="Làm mới"
        disabled={!props.enabled}
        onClick={props.onRefresh}
      >
        ↻
      </button>
    </div>
  );
}

export function ServerBanner({
  status,
  user,
  keyLogin = false,
}: {
  status: RemoteStatus | null;
  user: string;
  keyLogin?: boolean;
}) {
  const b = banner(status);
  if (!b) return null;
  if (b.kind === 'unreachable') {
    return (
      <div class="banner err" data-testid="banner">
        <div>{b.message}</div>
      </div>
    );
  }
  if (b.kind === 'noPrivilege') {
    return (
      <div class="banner err" data-testid="banner">
        <div>
          {'Tài khoản '}
          <code>{user}</code>
          {' không có quyền quản trị (không phải root và không dùng được '}
          <code>sudo</code>
          {'). Cài đặt/điều khiển dịch vụ cần quyền này — hãy đăng nhập bằng tài khoản có '}
          <code>sudo</code>
          {' (đa số VPS: tài khoản mặc định như '}
          <code>ubuntu</code>
          {' có sẵn), hoặc bằng '}
          <code>root</code>
          {'.'}
          {keyLogin ? (
            <>
              {' Khi đăng nhập bằng khóa SSH, Manager không có mật khẩu để dùng '}
              <code>sudo</code>
              {': tài khoản cần được dùng '}
              <code>sudo</code>
              {' không hỏi mật khẩu (NOPASSWD), hoặc hãy kết nối bằng mật khẩu.'}
            </>
          ) : null}
        </div>
      </div>
    );
  }
  return (
    <div class="banner" data-testid="banner">
      <div>
        {'Tài khoản '}
        <code>{user}</code>
        {' không phải root — các thao tác quản trị sẽ chạy qua '}
        <code>{b.method}</code>
        {'.'}
      </div>
    </div>
  );
}

export interface AdminPasswordCardProps {
  password: RemotePassword | null;
  confirmOpen: boolean;
  canGet: boolean;
  canReset: boolean;
  canConfirm: boolean;
  running: 'get' | 'reset' | null;
  onGet: () => void;
  onOpenReset: (open: boolean) => void;
  onReset: () => void;
  onCopy: (text: string) => void;
}

export function AdminPasswordCard(props: AdminPasswordCardProps) {
  const pw = props.password;
  return (
    <section class="card" data-testid="admin-password">
      <div class="row">
        <h2 class="cardtitle">Mật khẩu quản trị</h2>
        <button
          type="button"
          class={spin(props.running === 'get', 'link')}
          disabled={!props.canGet}
          onClick={props.onGet}
        >
          Lấy mật khẩu
        </button>
      </div>
      {pw ? (
        pw.available ? (
          <div class="pwbox">
            <code>
              {pw.username} / {pw.password}
            </code>
            <button type="button" class="link" onClick={() => props.onCopy(pw.password)}>
              Sao chép
            </button>
          </div>
        ) : (
          <div class="muted small">{pw.message}</div>
        )
      ) : null}
      {props.confirmOpen ? (
        <div class="confirm">
          <div class="small">
            Mật khẩu mới sẽ được tạo ngẫu nhiên. Dịch vụ sẽ được dừng và khởi động lại. Tiếp tục?
          </div>
          <div class="actions2">
            <button type="button" class="danger" disabled={!props.canConfirm} onClick={props.onReset}>
              Đặt lại
            </button>
            <button type="button" disabled={!props.canConfirm} onClick={() => props.onOpenReset(false)}>
              Hủy
            </button>
          </div>
        </div>
      ) : (
        <div>
          <button
            type="button"
            class={spin(props.running === 'reset', 'link warntext')}
            disabled={!props.canReset}
            onClick={() => props.onOpenReset(true)}
          >
            Đặt lại mật khẩu…
          </button>
        </div>
      )}
    </section>
  );
}

export interface LogsCardProps {
  log: string;
  canRead: boolean;
  canUpdate: boolean;
  running: 'logs' | 'updaterLog' | 'update' | null;
  onLogs: () => void;
  onUpdaterLog: () => void;
  onUpdate: () => void;
  // The live journal, under the snapshot.
  children?: ComponentChildren;
}

export function LogsCard(props: LogsCardProps) {
  return (
    <section class="card" data-testid="logs">
      <h2 class="cardtitle">Nhật ký &amp; cập nhật</h2>
      <div class="actions2">
        <button
          type="button"
          class={spin(props.running === 'logs')}
          disabled={!props.canRead}
          onClick={props.onLogs}
        >
          📄 Xem nhật ký dịch vụ
        </button>
        <button
          type="button"
          class={spin(props.running === 'updaterLog')}
          disabled={!props.canRead}
          onClick={props.onUpdaterLog}
        >
          🔄 Xem nhật ký cập nhật
        </button>
      </div>
      <button
        type="button"
        class={spin(props.running === 'update', 'wide')}
        disabled={!props.canUpdate}
        onClick={props.onUpdate}
      >
        ⬆ Cập nhật lên bản mới nhất
      </button>
      {props.log ? (
        <pre class="logbox" data-testid="logbox">
          {props.log}
        </pre>
      ) : null}
      {props.children}
    </section>
  );
}

export interface DangerCardProps {
  confirmOpen: boolean;
  deleteData: boolean;
  canOpen: boolean;
  canConfirm: boolean;
  running: boolean;
  onOpen: (open: boolean) => void;
  onDeleteData: (on: boolean) => void;
  onUninstall: () => void;
}

export function DangerCard(props: DangerCardProps) {
  return (
    <section class="card danger-zone" data-testid="danger">
      <h2 class="cardtitle errtext">Vùng nguy hiểm</h2>
      {props.confirmOpen ? (
        <div class="confirm">
          <label class="check">
            <input
              type="checkbox"
              checked={props.deleteData}
              onChange={(e) => props.onDeleteData((e.currentTarget as HTMLInputElement).checked)}
            />
            <span>Xóa luôn toàn bộ dữ liệu (cấu hình, mật khẩu) — không thể khôi phục</span>
          </label>
          <div class="actions2">
            <button type="button" class="danger" disabled={!props.canConfirm} onClick={props.onUninstall}>
              {uninstallLabel(props.deleteData)}
            </button>
            <button type="button" disabled={!props.canConfirm} onClick={() => props.onOpen(false)}>
              Hủy
            </button>
          </div>
        </div>
      ) : (
        <div>
          <button
            type="button"
            class={spin(props.running, 'link errtext')}
            disabled={!props.canOpen}
            onClick={() => props.onOpen(true)}
          >
            Gỡ cài đặt khỏi VPS…
          </button>
        </div>
      )}
    </section>
  );
}

export interface KeyLoginCardProps {
  // The connection logged in with a key.
  keyLogin: boolean;
  canSetUp: boolean;
  // Switching the server's password login needs rights (root or sudo).
  canSwitch: boolean;
  confirmOpen: boolean;
  running: 'keySetup' | 'passwordOff' | 'passwordOn' | null;
  onSetUp: () => void;
  onOpenConfirm: (open: boolean) => void;
  onPasswordOff: () => void;
  onPasswordOn: () => void;
}

// Key login for the connected server: give this PC a key of its own on the server, then switch
// the server's password login off (only after a confirmation that spells out the risk) or on.
export function KeyLoginCard(props: KeyLoginCardProps) {
  return (
    <section class="card" data-testid="key-login">
      <div class="row">
        <h2 class="cardtitle">Đăng nhập bằng khóa SSH</h2>
        <span class="muted small">{props.keyLogin ? 'đang dùng khóa' : 'đang dùng mật khẩu'}</span>
      </div>
      <p class="muted small para">
        Manager tạo một khóa SSH riêng cho máy này (được mã hóa an toàn), cài lên VPS và thử đăng
        nhập bằng khóa đó. Từ đó kết nối không cần mật khẩu, và mật khẩu đã lưu được xóa khỏi máy.
      </p>
      <button
        type="button"
        class={spin(props.running === 'keySetup', 'wide')}
        disabled={!props.canSetUp}
        onClick={props.onSetUp}
      >
        🔑 Thiết lập đăng nhập bằng khóa
      </button>
      {props.confirmOpen ? (
        <div class="confirm" data-testid="password-off-confirm">
          <div class="small">
            Sau khi tắt, <b>không ai đăng nhập được vào VPS bằng mật khẩu — kể cả bạn</b>. Chỉ
            khóa SSH đã cài trên VPS (như khóa của máy này) mới vào được. Nếu mất máy này hoặc xóa
            dữ liệu của Manager mà không còn khóa nào khác, bạn sẽ phải vào VPS qua bảng điều khiển
            của nhà cung cấp. Manager chỉ tắt sau khi đã thử đăng nhập bằng khóa thành công, và tự
            khôi phục nếu kiểm tra sau đó không đạt. Tiếp tục?
          </div>
          <div class="actions2">
            <button type="button" class="danger" disabled={!props.canSetUp} onClick={props.onPasswordOff}>
              Tắt đăng nhập bằng mật khẩu
            </button>
            <button type="button" disabled={!props.canSetUp} onClick={() => props.onOpenConfirm(false)}>
              Hủy
            </button>
          </div>
        </div>
      ) : (
        <div class="actions2">
          <button
            type="button"
            class={spin(props.running === 'passwordOff', 'link warntext')}
            disabled={!props.canSwitch}
            onClick={() => props.onOpenConfirm(true)}
          >
            Tắt đăng nhập bằng mật khẩu…
          </button>
          <button
            type="button"
            class={spin(props.running === 'passwordOn', 'link')}
            disabled={!props.canSwitch}
            onClick={props.onPasswordOn}
          >
            Bật lại đăng nhập bằng mật khẩu
          </button>
        </div>
      )}
    </section>
  );
}
