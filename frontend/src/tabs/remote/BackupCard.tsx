// Backing up the server's gateway to a file on this PC and restoring one onto the connected
// server (which may be a new one): the file dialogs come from the shell, a restore asks first.
import type { SSHResult } from '../../types';

const spin = (on: boolean, base = '') => (on ? (base + ' busy').trim() : base);

export interface BackupCardProps {
  // The file chosen for a restore, waiting for the user's confirmation; '' when none.
  restorePath: string;
  result: SSHResult | null;
  canBackup: boolean;
  canRestore: boolean;
  canConfirm: boolean;
  running: 'backup' | 'restore' | null;
  onBackup: () => void;
  onPickRestore: () => void;
  onRestore: () => void;
  onCancelRestore: () => void;
}

export function BackupCard(props: BackupCardProps) {
  const r = props.result;
  return (
    <section class="card" data-testid="backup">
      <h2 class="cardtitle">Sao lưu &amp; chuyển VPS</h2>
      <div class="muted small">
        Lưu cấu hình, whitelist, mật khẩu admin và dữ liệu của Kestrava trên VPS thành một tệp trên
        máy này; khôi phục tệp đó lên VPS này hoặc một VPS mới.
      </div>
      {props.restorePath ? (
        <div class="confirm" data-testid="restore-confirm">
          <div class="small">
            {'Khôi phục từ '}
            <code>{props.restorePath}</code>
            {'? Cấu hình và dữ liệu Kestrava hiện có trên VPS sẽ được thay thế (bản cũ được giữ lại trên VPS). Dịch vụ sẽ dừng trong giây lát.'}
          </div>
          <div class="actions2">
            <button type="button" class="danger" disabled={!props.canConfirm} onClick={props.onRestore}>
              Khôi phục
            </button>
            <button type="button" disabled={!props.canConfirm} onClick={props.onCancelRestore}>
              Hủy
            </button>
          </div>
        </div>
      ) : (
        <div class="actions2">
          <button
            type="button"
            class={spin(props.running === 'backup')}
            disabled={!props.canBackup}
            onClick={props.onBackup}
          >
            💾 Sao lưu
          </button>
          <button
            type="button"
            class={spin(props.running === 'restore')}
            disabled={!props.canRestore}
            onClick={props.onPickRestore}
          >
            📂 Khôi phục…
          </button>
        </div>
      )}
      {r ? (
        <div data-testid="backup-result">
          <div class={'small ' + (r.ok ? '' : 'errtext')}>{r.message}</div>
          {r.output ? <pre class="logbox">{r.output}</pre> : null}
        </div>
      ) : null}
    </section>
  );
}
