// Whether the server's panel and proxy ports are reachable from the Internet. The boxes only
// record the wish; nothing reaches the server before "Áp dụng" and its confirmation.
import type { GatewayConfig } from '../../types';
import { panelLine, type Exposure } from './derive';

export type ExposureConfirm = 'publish' | 'unpublish' | null;

export interface ExposureCardProps {
  config: GatewayConfig | null;
  wanted: Exposure;
  pending: boolean;
  confirm: ExposureConfirm;
  canEdit: boolean;
  canConfirm: boolean;
  running: boolean;
  onWanted: (wanted: Exposure) => void;
  onApply: () => void;
  onConfirmed: () => void;
  onCancel: () => void;
}

export function ExposureCard(props: ExposureCardProps) {
  const { config, wanted } = props;
  const allow = config?.panelAllowCIDR ?? '';
  return (
    <section class="card" data-testid="exposure">
      <div class="row">
        <h2 class="cardtitle">Công khai</h2>
        <span class="muted small">bảng điều khiển &amp; proxy</span>
      </div>
      <label class="check multi">
        <input
          type="checkbox"
          checked={wanted.panel}
          disabled={!props.canEdit}
          onChange={(e) =>
            props.onWanted({ ...wanted, panel: (e.currentTarget as HTMLInputElement).checked })
          }
        />
        <span>
          <span class="title">Công khai bảng điều khiển</span>
          <span class="small">
            {'Cho phép truy cập bảng điều khiển qua IP công khai của VPS thay vì SSH tunnel. Tường lửa sẽ được mở tương ứng. '}
            {panelLine(config)}
          </span>
        </span>
      </label>
      <label class="check multi">
        <input
          type="checkbox"
          checked={wanted.proxy}
          disabled={!props.canEdit}
          onChange={(e) =>
            props.onWanted({ ...wanted, proxy: (e.currentTarget as HTMLInputElement).checked })
          }
        />
        <span>
          <span class="title">Công khai cổng proxy (20000–30000)</span>
          <span class="small">
            Mở dải cổng proxy (20000–30000) trên tường lửa để thiết bị kết nối trực tiếp qua
            Internet, không cần SSH tunnel.
          </span>
        </span>
      </label>
      {props.pending ? (
        <div class="muted small" data-testid="pending">
          Có thay đổi chưa áp dụng lên VPS — bấm “Áp dụng”.
        </div>
      ) : null}
      <button
        type="button"
        class={'primary' + (props.running ? ' busy' : '')}
        disabled={!props.canEdit}
        onClick={props.onApply}
      >
        Áp dụng
      </button>
      {props.confirm === 'publish' ? (
        <div class="confirm" data-testid="confirm-publish">
          <div class="small">
            Thao tác này sẽ cho phép truy cập bảng điều khiển qua IP công khai của VPS và mở tường
            lửa tương ứng, rồi khởi động lại dịch vụ. Bất kỳ ai biết địa chỉ đều có thể thấy trang
            đăng nhập — hãy đảm bảo mật khẩu quản trị đủ mạnh. Tiếp tục?
          </div>
          <div class="actions2">
            <button type="button" class="danger" disabled={!props.canConfirm} onClick={props.onConfirmed}>
              Công khai
            </button>
            <button type="button" disabled={!props.canConfirm} onClick={props.onCancel}>
              Hủy
            </button>
          </div>
        </div>
      ) : null}
      {props.confirm === 'unpublish' ? (
        <div class="confirm" data-testid="confirm-unpublish">
          <div class="small">
            {'Tắt công khai bảng điều khiển sẽ đưa bảng điều khiển về chế độ chỉ truy cập qua SSH tunnel và '}
            <b>xóa whitelist IP khỏi cấu hình</b>
            {allow ? (
              <>
                {' ('}
                <code>{allow}</code>
                {')'}
              </>
            ) : null}
            {' khỏi cấu hình. Tiếp tục?'}
          </div>
          <div class="actions2">
            <button type="button" class="danger" disabled={!props.canConfirm} onClick={props.onConfirmed}>
              Áp dụng
            </button>
            <button type="button" disabled={!props.canConfirm} onClick={props.onCancel}>
              Hủy
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
