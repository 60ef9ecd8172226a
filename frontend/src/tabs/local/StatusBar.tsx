// The engine's state at a glance, with the gear that opens the settings card.
import type { Status } from '../../types';
import { stateKey, statusDetail, statusLabels } from './derive';

export function StatusBar({ status, onGear }: { status: Status | null; onGear: () => void }) {
  const label = statusLabels[stateKey(status)];
  return (
    <div class={'status ' + label.tone} data-testid="status">
      <span class="dot" aria-hidden="true" />
      <div class="info">
        <div class="label">{label.text}</div>
        <div class="muted small detail">{statusDetail(status)}</div>
      </div>
      <button type="button" class="icon" title="Cài đặt" aria-label="Cài đặt" onClick={onGear}>
        ⚙
      </button>
    </div>
  );
}
