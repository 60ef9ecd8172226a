// The admin password the engine made on its first start, shown on request.
import type { PasswordInfo } from '../../types';

export interface PasswordCardProps {
  info: PasswordInfo | null;
  shown: boolean;
  onShow: () => void;
  onCopy: (text: string) => void;
}

export function PasswordCard({ info, shown, onShow, onCopy }: PasswordCardProps) {
  return (
    <section class="card" data-testid="password">
      <div class="row">
        <span class="muted">Mật khẩu đăng nhập ban đầu</span>
        <button type="button" class="link" onClick={onShow}>
          Xem
        </button>
      </div>
      {shown && info ? (
        info.available ? (
          <div class="pwbox">
            <code>
              {info.username} / {info.password}
            </code>
            <button type="button" class="link" onClick={() => onCopy(info.password)}>
              Sao chép
            </button>
          </div>
        ) : (
          <div class="muted small">
            Chưa có — mật khẩu được tạo sau lần khởi động đầu tiên của dịch vụ.
          </div>
        )
      ) : null}
    </section>
  );
}
