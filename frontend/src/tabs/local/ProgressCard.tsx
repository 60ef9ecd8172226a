// The engine package on its way: download, digest check, unpacking, or why it failed.
import type { ResourceProgress } from '../../types';
import { progressView } from './derive';

export function ProgressCard({ progress }: { progress: ResourceProgress | null }) {
  const view = progressView(progress);
  if (view.kind === 'none') return null;
  if (view.kind === 'error') {
    return (
      <section class="card danger-zone" data-testid="progress" data-phase="error">
        <h2 class="cardtitle errtext">Không thể tải mihomo</h2>
        <div class="errtext small">{view.message}</div>
      </section>
    );
  }
  return (
    <section class="card" data-testid="progress" data-phase={progress?.phase}>
      <div class="row">
        <h2 class="cardtitle">Đang tải mihomo</h2>
        <span class="muted small">{view.percentText}</span>
      </div>
      {/* One bar element for the whole download, so its width eases between reports. */}
      <div
        class="progress"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.width}
      >
        <div class="bar" style={{ width: view.width + '%' }} />
      </div>
      <div class="muted small">{view.message}</div>
    </section>
  );
}
