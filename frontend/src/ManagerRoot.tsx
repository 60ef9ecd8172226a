// The frame of the page: brand header, the two tabs, the active tab's view, toast and footer.
import { useState } from 'preact/hooks';
import { distributionHost } from './bridge';
import { Toast, useFlash } from './flash';
import { LocalTab } from './tabs/LocalTab';
import { RemoteTab } from './tabs/RemoteTab';
import { APP_VERSION } from './version';

export type TabKey = 'win' | 'linux';

const TABS: { key: TabKey; icon: string; label: string }[] = [
  { key: 'win', icon: '🖥️', label: ' Windows' },
  { key: 'linux', icon: '🐧', label: ' Linux (VPS)' },
];

export function ManagerRoot() {
  const [tab, setTab] = useState<TabKey>('win');
  const [message, flash] = useFlash();
  const host = distributionHost();

  return (
    <div class="wrap">
      <header class="header">
        <div class="logo" aria-hidden="true">
          K
        </div>
        <div class="brand">
          <div class="brandline">
            <h1 class="apptitle">Kestrava Manager</h1>
            <span class="verbadge">v{APP_VERSION}</span>
          </div>
          <div class="muted small">Quản lý Windows &amp; VPS · {host}</div>
        </div>
      </header>

      <nav class="tabs" role="tablist">
        {TABS.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.key}
            class={tab === t.key ? 'tab active' : 'tab'}
            aria-selected={tab === t.key}
            onClick={() => setTab(t.key)}
          >
            {t.icon}
            {t.label}
          </button>
        ))}
      </nav>

      {/* Only the active tab exists: leaving a tab discards its state and stops its work. */}
      <main class="tabbody" role="tabpanel">
        {tab === 'win' ? <LocalTab key="win" flash={flash} /> : <RemoteTab key="linux" flash={flash} />}
      </main>

      <Toast text={message} />

      <footer class="footer muted small">
        Kestrava Manager v{APP_VERSION} · {host} · quản lý cục bộ, không gửi dữ liệu ra ngoài
      </footer>
    </div>
  );
}
