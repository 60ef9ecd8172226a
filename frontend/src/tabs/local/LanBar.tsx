// The LAN sharing switch. The box always shows the saved state, so a refused switch
// simply leaves it where it was.
import { lanLine } from './derive';

export interface LanBarProps {
  shared: boolean;
  busy: boolean;
  address: string;
  onToggle: (on: boolean) => void;
}

export function LanBar({ shared, busy, address, onToggle }: LanBarProps) {
  return (
    <div class="lanbar">
      <label class="check multi">
        <input
          type="checkbox"
          checked={shared}
          disabled={busy}
          onChange={(e) => {
            const box = e.currentTarget as HTMLInputElement;
            const wanted = box.checked;
            box.checked = shared;
            onToggle(wanted);
          }}
        />
        <span>
          <span class="title">Chia sẻ trong mạng LAN</span>
          <span class="small lanline">{lanLine(shared, address)}</span>
        </span>
      </label>
    </div>
  );
}
