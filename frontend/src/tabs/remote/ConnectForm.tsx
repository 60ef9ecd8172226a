// The three screens shown without a connection: the SSH form, the confirmation of a new
// server's host key, and the password change a server demands at first login.
import { useEffect, useRef } from 'preact/hooks';
import { distributionHost } from '../../bridge';

export type AuthKind = 'password' | 'key';
// The back end names a login kind as text; anything but "key" is a password login.
export const authKind = (v: string | undefined): AuthKind => (v === 'key' ? 'key' : 'password');

export interface ConnectFields {
  host: string;
  port: string;
  user: string;
  password: string;
  remember: boolean;
  // Key login: the private key file, or the SSH agent; the key's passphrase when it has one.
  auth: AuthKind;
  keyPath: string;
  useAgent: boolean;
  passphrase: string;
}

export interface ConnectFormProps {
  fields: ConnectFields;
  saved: boolean;
  // The kind of the remembered login.
  savedAuth: AuthKind;
  busy: boolean;
  // Which of this form's calls runs, for its spinner.
  running: 'connect' | 'saved' | 'forget' | 'pickKey' | null;
  onChange: (patch: Partial<ConnectFields>) => void;
  onPickKey: () => void;
  onConnect: () => void;
  onConnectSaved: () => void;
  onForget: () => void;
}

const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function ConnectForm(props: ConnectFormProps) {
  const { fields, saved, busy, running, onChange } = props;
  const spin = (k: ConnectFormProps['running']) => (running === k ? ' busy' : '');
  const enter = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !busy) props.onConnect();
  };
  return (
    <>
      <section class="card" data-testid="connect-form">
        <div class="row">
          <h2 class="cardtitle">Kết nối tới VPS của bạn</h2>
          <span class="muted small">qua SSH</span>
        </div>
        <p class="muted small para">
          {'Không cần biết Linux. Chỉ cần nhập thông tin SSH của VPS — ứng dụng sẽ tự cài đặt và điều khiển Kestrava cho bạn. Đăng nhập bằng '}
          <code>root</code>
          {' hoặc một tài khoản có quyền '}
          <code>sudo</code>
          {' (nhiều VPS như AWS/Oracle chặn root, dùng tài khoản mặc định như '}
          <code>ubuntu</code>
          {').'}
        </p>
        <label class="field">
          <span class="muted small">Địa chỉ IP / hostname VPS</span>
          <input
            class="inp"
            type="text"
            spellcheck={false}
            autocomplete="off"
            placeholder="ví dụ: 203.0.113.10"
            value={fields.host}
            onInput={(e) => onChange({ host: value(e) })}
          />
        </label>
        <div class="grid2">
          <label class="field">
            <span class="muted small">Cổng SSH</span>
            <input
              class="inp"
              type="number"
              inputMode="numeric"
              min={1}
              max={65535}
              value={fields.port}
              onInput={(e) => onChange({ port: value(e) })}
            />
          </label>
          <label class="field">
            <span class="muted small">Tài khoản</span>
            <input
              class="inp"
              type="text"
              spellcheck={false}
              autocomplete="off"
              placeholder="root"
              value={fields.user}
              onInput={(e) => onChange({ user: value(e) })}
            />
          </label>
        </div>
        <div class="chips" role="group" aria-label="Cách đăng nhập">
          {(['password', 'key'] as const).map((k) => (
            <button
              type="button"
              key={k}
              class={'chip' + (fields.auth === k ? ' on' : '')}
              aria-pressed={fields.auth === k}
              onClick={() => onChange({ auth: k })}
            >
              {k === 'password' ? 'Mật khẩu' : 'Khóa SSH'}
            </button>
          ))}
        </div>
        {fields.auth === 'password' ? (
          <label class="field">
            <span class="muted small">Mật khẩu SSH</span>
            <input
              class="inp"
              type="password"
              autocomplete="off"
              placeholder="••••••••"
              value={fields.password}
              onInput={(e) => onChange({ password: value(e) })}
              onKeyDown={enter}
            />
          </label>
        ) : (
          <KeyFields {...props} enter={enter} />
        )}
        <label class="check">
          <input
            type="checkbox"
            checked={fields.remember}
            onChange={(e) => onChange({ remember: (e.currentTarget as HTMLInputElement).checked })}
          />
          <span>Ghi nhớ trên máy này (được mã hóa an toàn)</span>
        </label>
        <div class="actions2">
          <button
            type="button"
            class={'primary' + spin('connect')}
            disabled={busy}
            onClick={props.onConnect}
          >
            Kết nối
          </button>
          {saved ? (
            <button
              type="button"
              class={spin('saved').trim()}
              disabled={busy}
              onClick={props.onConnectSaved}
            >
              {props.savedAuth === 'key' ? 'Dùng khóa đã lưu' : 'Dùng mật khẩu đã lưu'}
            </button>
          ) : null}
        </div>
        {saved ? (
          <div>
            <button type="button" class="link" disabled={busy} onClick={props.onForget}>
              Xóa thông tin đã lưu
            </button>
          </div>
        ) : null}
      </section>
      <div class="banner small" data-testid="privacy">
        <div>
          {'🔒 Thông tin SSH chỉ dùng để kết nối trực tiếp tới VPS của bạn. Không có gì được gửi tới '}
          {distributionHost()}
          {'. Mật khẩu (và passphrase của khóa) chỉ được lưu khi bạn chọn "Ghi nhớ", và luôn được mã hóa. Tệp khóa riêng tư không bao giờ rời khỏi máy này.'}
        </div>
      </div>
    </>
  );
}

// The key half of the form: a key file chosen in the file dialog (with its passphrase, if it
// has one) or the SSH agent's keys.
function KeyFields(props: ConnectFormProps & { enter: (e: KeyboardEvent) => void }) {
  const { fields, busy, onChange } = props;
  return (
    <>
      <label class="check">
        <input
          type="checkbox"
          checked={fields.useAgent}
          onChange={(e) => onChange({ useAgent: (e.currentTarget as HTMLInputElement).checked })}
        />
        <span>Dùng khóa trong SSH agent của máy này</span>
      </label>
      {fields.useAgent ? null : (
        <>
          <div class="field">
            <span class="muted small">Tệp khóa riêng tư</span>
            <div class="row keyfile">
              <code class="path" data-testid="key-path" title={fields.keyPath}>
                {fields.keyPath || 'Chưa chọn tệp'}
              </code>
              <button
                type="button"
                class={props.running === 'pickKey' ? 'busy' : ''}
                disabled={busy}
                onClick={props.onPickKey}
              >
                Chọn tệp…
              </button>
            </div>
          </div>
          <label class="field">
            <span class="muted small">Passphrase của khóa (nếu có)</span>
            <input
              class="inp"
              type="password"
              autocomplete="off"
              placeholder="để trống nếu khóa không có passphrase"
              value={fields.passphrase}
              onInput={(e) => onChange({ passphrase: value(e) })}
              onKeyDown={props.enter}
            />
          </label>
        </>
      )}
    </>
  );
}

export interface TrustCardProps {
  host: string;
  port: string;
  fingerprint: string;
  busy: boolean;
  onTrust: () => void;
  onCancel: () => void;
  onCopy: (text: string) => void;
}

export function TrustCard(props: TrustCardProps) {
  return (
    <section class="card" data-testid="trust-card">
      <div class="row">
        <h2 class="cardtitle">Xác nhận máy chủ mới</h2>
        <span class="muted small">lần đầu kết nối</span>
      </div>
      <p class="small para">
        {'Đây là lần đầu kết nối tới '}
        <code>
          {props.host}:{props.port}
        </code>
        {'. Hãy đối chiếu vân tay khóa host bên dưới với VPS của bạn (thường xem được trong bảng điều khiển của nhà cung cấp VPS) trước khi tin cậy. Mật khẩu SSH chỉ được gửi '}
        <b>sau khi</b>
        {' bạn xác nhận.'}
      </p>
      <div class="pwbox">
        <code data-testid="fingerprint">{props.fingerprint}</code>
        <button type="button" class="link" onClick={() => props.onCopy(props.fingerprint)}>
          Sao chép
        </button>
      </div>
      <div class="actions2">
        <button
          type="button"
          class={'primary' + (props.busy ? ' busy' : '')}
          disabled={props.busy}
          onClick={props.onTrust}
        >
          Tin cậy &amp; kết nối
        </button>
        <button type="button" disabled={props.busy} onClick={props.onCancel}>
          Hủy
        </button>
      </div>
    </section>
  );
}

export interface PasswordChangeCardProps {
  host: string;
  user: string;
  next: string;
  repeat: string;
  busy: boolean;
  onChange: (patch: { next?: string; repeat?: string }) => void;
  onSubmit: () => void;
  onCancel: () => void;
}

export function PasswordChangeCard(props: PasswordChangeCardProps) {
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <section class="card" data-testid="password-change">
      <div class="row">
        <h2 class="cardtitle">Đổi mật khẩu lần đầu</h2>
        <span class="muted small">VPS yêu cầu</span>
      </div>
      <p class="small para">
        {'VPS '}
        <code>
          {props.user}@{props.host}
        </code>
        {' bắt buộc đổi mật khẩu ngay ở lần đăng nhập đầu tiên (mật khẩu nhà cung cấp cấp sẵn đã hết hạn). Hãy đặt một mật khẩu mới — Manager sẽ đổi trực tiếp trên VPS rồi kết nối. '}
        <b>Mật khẩu mới này sẽ là mật khẩu SSH mới của bạn</b>
        {', hãy lưu lại cẩn thận.'}
      </p>
      <label class="field">
        <span class="muted small">Mật khẩu mới (tối thiểu 8 ký tự)</span>
        <input
          class="inp"
          type="password"
          autocomplete="new-password"
          placeholder="••••••••"
          ref={first}
          value={props.next}
          onInput={(e) => props.onChange({ next: value(e) })}
        />
      </label>
      <label class="field">
        <span class="muted small">Nhập lại mật khẩu mới</span>
        <input
          class="inp"
          type="password"
          autocomplete="new-password"
          placeholder="••••••••"
          value={props.repeat}
          onInput={(e) => props.onChange({ repeat: value(e) })}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !props.busy) props.onSubmit();
          }}
        />
      </label>
      <div class="actions2">
        <button type="button" class="primary" disabled={props.busy} onClick={props.onSubmit}>
          Đổi mật khẩu &amp; kết nối
        </button>
        <button type="button" disabled={props.busy} onClick={props.onCancel}>
          Hủy
        </button>
      </div>
    </section>
  );
}
