// Two repair tools: force-stop everything, and see which of the engine's ports listen.
import type { PortCheck } from '../../types';

export interface ToolsCardProps {
  enabled: boolean;
  cleaning: boolean;
  ports: PortCheck | null;
  onClean: () => void;
  onCheckPorts: () => void;
}

export function ToolsCard({ enabled, cleaning, ports, onClean, onCheckPorts }: ToolsCardProps) {
  return (
    <section class="card">
      <div class="row">
        <h2 class="cardtitle">Công cụ</h2>
        <span class="muted small">Khắc phục sự cố cục bộ</span>
      </div>
      <div class="toolgrid">
        <button type="button" class={cleaning ? 'busy' : ''} disabled={!enabled} onClick={onClean}>
          🧹 Dọn dẹp (buộc dừng tất cả)
        </button>
        <button type="button" disabled={!enabled} onClick={onCheckPorts}>
          🔌 Kiểm tra cổng
        </button>
      </div>
      {ports ? <PortList check={ports} /> : null}
    </section>
  );
}

function PortList({ check }: { check: PortCheck }) {
  return (
    <div class="ports" data-testid="ports">
      {(check.ports ?? []).map((p) => (
        <div class="portrow" key={p.port + p.name}>
          <span class={p.listening ? 'pdot on' : 'pdot off'} aria-hidden="true" />
          <code>{p.port}</code>
          <span class="muted">{p.name}</span>
          {p.listening ? <span class="oktext">đang nghe</span> : <span class="muted">trống</span>}
        </div>
      ))}
      <div class="small muted">
        Process ID: {check.pid > 0 ? <code>{check.pid}</code> : 'không có'}
      </div>
    </div>
  );
}
