// The two notices above the controls: a newer engine release, and no engine installed yet.
import type { UpdateInfo } from '../../types';

export function UpdateBanner({ info, onOpenPanel }: { info: UpdateInfo; onOpenPanel: () => void }) {
  return (
    <div class="banner" data-testid="update-banner">
      <div>
        Có bản cập nhật <b>{info.latestVersion}</b> (đang dùng {info.currentVersion}).
      </div>
      {/* Updates are applied from the engine's own panel, never by the manager. */}
      <button type="button" onClick={onOpenPanel}>
        Mở bảng điều khiển để cập nhật
      </button>
    </div>
  );
}

export function MissingEngineBanner({ onSettings }: { onSettings: () => void }) {
  return (
    <div class="banner" data-testid="missing-engine">
      <div>
        Chưa có mihomo. Nhấn <b>Khởi động</b> để tự động tải về thư mục cố định, hoặc chỉ định
        đường dẫn có sẵn trong Cài đặt.
      </div>
      <button type="button" onClick={onSettings}>
        Cài đặt
      </button>
    </div>
  );
}
