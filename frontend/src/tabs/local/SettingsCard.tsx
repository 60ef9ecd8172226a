// Where the engine lives and where its data goes, plus a manual update check.
import { useEffect, useRef } from 'preact/hooks';
import type { ManagerConfig } from '../../types';

export interface SettingsCardProps {
  config: ManagerConfig | null;
  onClose: () => void;
  onPick: () => void;
  onCheckUpdate: () => void;
}

export function SettingsCard({ config, onClose, onPick, onCheckUpdate }: SettingsCardProps) {
  const ref = useRef<HTMLElement>(null);
  // The card sits at the bottom of the tab; bring it into view when the gear opens it.
  useEffect(() => {
    ref.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, []);
  return (
    <section class="card" ref={ref} data-testid="settings">
      <div class="row">
        <h2 class="cardtitle">Cài đặt</h2>
        <button type="button" class="link" onClick={onClose}>
          Đóng
        </button>
      </div>
      <div class="field">
        <span class="muted small">Đường dẫn kestrava.exe</span>
        <div class="pathrow">
          <code class="path" title={config?.binaryPath || undefined}>
            {config?.binaryPath || '—'}
          </code>
          <button type="button" class="link" onClick={onPick}>
            Chọn…
          </button>
        </div>
        {config?.mihomoFound ? (
          <span class="muted small">Đã tìm thấy mihomo.exe trong cùng thư mục.</span>
        ) : (
          <span class="errtext small">
            Cảnh báo: không tìm thấy mihomo.exe trong cùng thư mục với kestrava.exe.
          </span>
        )}
      </div>
      <div class="field">
        <span class="muted small">Thư mục dữ liệu</span>
        <code class="datadir">{config?.dataDir ?? ''}</code>
      </div>
      <div>
        <button type="button" class="link" onClick={onCheckUpdate}>
          Kiểm tra cập nhật
        </button>
      </div>
    </section>
  );
}
