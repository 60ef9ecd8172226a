// The server's journal followed live, inside the logs card: the back end sends each new line as
// an event; the view keeps the last lines, can hold the picture still while lines keep arriving,
// filters them, copies them, and stays at the bottom unless the user scrolled up to read.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
import { subscribeEvent } from '../../bridge';
import { failureText, type Flash } from '../../messages';
import type { LogEnd, LogLine, LogUnit } from '../../types';
import { useAlive } from './hooks';
import './livelog.css';

export const LOG_EVENT = 'remote:log';
export const LOG_END_EVENT = 'remote:log-end';
// Lines kept on screen; older ones go.
export const MAX_LINES = 5000;
// Lines of history the follow starts with.
export const FOLLOW_LINES = 100;
// New lines are drawn together at most this often, so a busy journal does not redraw per line.
const DRAW_MS = 100;
// Closer to the bottom than this counts as being at the bottom.
const BOTTOM_SLACK = 8;

const UNITS: { unit: LogUnit; label: string }[] = [
  { unit: 'kestrava', label: 'Dịch vụ Kestrava' },
  { unit: 'kestrava-updater', label: 'Trình cập nhật' },
];

export interface LiveLogProps {
  // Starting a follow is allowed (connected and no other call of the tab holds the flag).
  enabled: boolean;
  flash: Flash;
}

export function LiveLog({ enabled, flash }: LiveLogProps) {
  const alive = useAlive();
  const [unit, setUnit] = useState<LogUnit>('kestrava');
  const [following, setFollowing] = useState<LogUnit | null>(null);
  const [starting, setStarting] = useState(false);
  const [paused, setPaused] = useState(false);
  const [filter, setFilter] = useState('');
  const [note, setNote] = useState('');
  const [shown, setShown] = useState<string[]>([]);
  const [waiting, setWaiting] = useState(0);

  // Everything received (the last MAX_LINES); `shown` is the picture drawn from it.
  const received = useRef<string[]>([]);
  const followingNow = useRef<LogUnit | null>(null);
  const pausedNow = useRef(false);
  const waitingNow = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const box = useRef<HTMLPreElement>(null);
  const atBottom = useRef(true);

  const draw = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (!alive.current) return;
    setWaiting(waitingNow.current);
    if (!pausedNow.current) setShown(received.current.slice());
  }, [alive]);

  const follow = (u: LogUnit | null) => {
    followingNow.current = u;
    setFollowing(u);
  };

  useEffect(() => {
    const offLine = subscribeEvent<LogLine>(LOG_EVENT, (data) => {
      if (!data || data.unit !== followingNow.current) return;
      const lines = received.current;
      lines.push(String(data.line));
      if (lines.length > MAX_LINES) lines.splice(0, lines.length - MAX_LINES);
      if (pausedNow.current) waitingNow.current = Math.min(waitingNow.current + 1, MAX_LINES);
      if (timer.current === null) timer.current = setTimeout(draw, DRAW_MS);
    });
    const offEnd = subscribeEvent<LogEnd>(LOG_END_EVENT, (data) => {
      if (!data || data.unit !== followingNow.current) return;
      follow(null);
      setNote(data.message);
      draw();
    });
    return () => {
      offLine();
      offEnd();
      if (timer.current !== null) clearTimeout(timer.current);
      // The view goes: so does the follow on the server.
      if (followingNow.current !== null) {
        followingNow.current = null;
        api.remoteLogsStop().catch(() => {});
      }
    };
  }, [draw]);

  const setPause = (on: boolean) => {
    pausedNow.current = on;
    setPaused(on);
    if (!on) {
      waitingNow.current = 0;
      draw();
    }
  };

  const start = async () => {
    if (starting) return;
    received.current = [];
    waitingNow.current = 0;
    atBottom.current = true;
    setShown([]);
    setNote('');
    setPause(false);
    setStarting(true);
    // Lines may arrive before the answer does.
    follow(unit);
    try {
      const res = await api.remoteLogsFollow(unit, FOLLOW_LINES);
      if (!res.ok) {
        if (followingNow.current === unit) follow(null);
        flash(res.message);
      }
    } catch (err) {
      if (followingNow.current === unit) follow(null);
      flash(failureText(err));
    } finally {
      if (alive.current) setStarting(false);
    }
  };

  const stop = async () => {
    follow(null);
    draw();
    try {
      const res = await api.remoteLogsStop();
      if (!res.ok) flash(res.message);
    } catch (err) {
      flash(failureText(err));
    }
  };

  const needle = filter.trim().toLowerCase();
  const visible = useMemo(
    () => (needle ? shown.filter((l) => l.toLowerCase().includes(needle)) : shown),
    [shown, needle],
  );

  const onScroll = () => {
    const el = box.current;
    if (el) atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= BOTTOM_SLACK;
  };
  useLayoutEffect(() => {
    const el = box.current;
    if (el && atBottom.current) el.scrollTop = el.scrollHeight;
  }, [visible]);

  const label = UNITS.find((u) => u.unit === following)?.label ?? '';
  const state = following
    ? paused
      ? `Đã tạm dừng · ${waiting} dòng mới đang chờ`
      : `Đang theo dõi trực tiếp: ${label}`
    : note;
  const hasLines = shown.length > 0 || following !== null;

  return (
    <div class="livelog" data-testid="livelog">
      {following === null ? (
        <div class="livebar">
          <select
            class="inp"
            aria-label="Nhật ký cần theo dõi"
            value={unit}
            disabled={starting}
            onChange={(e) => setUnit((e.currentTarget as HTMLSelectElement).value as LogUnit)}
          >
            {UNITS.map((u) => (
              <option key={u.unit} value={u.unit}>
                {u.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            class={starting ? 'busy' : ''}
            disabled={!enabled || starting}
            onClick={() => void start()}
          >
            Theo dõi trực tiếp
          </button>
        </div>
      ) : (
        <div class="livebar">
          <button type="button" onClick={() => setPause(!paused)}>
            {paused ? 'Tiếp tục' : 'Tạm dừng'}
          </button>
          <button type="button" onClick={() => void stop()}>
            Dừng theo dõi
          </button>
        </div>
      )}
      {hasLines ? (
        <>
          <div class="livebar">
            <input
              class="inp"
              type="search"
              spellcheck={false}
              aria-label="Lọc dòng nhật ký"
              placeholder="Lọc (không phân biệt hoa/thường)"
              value={filter}
              onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)}
            />
            <button
              type="button"
              class="link"
              disabled={visible.length === 0}
              onClick={() => void copyText(visible.join('\n'), flash)}
            >
              Sao chép
            </button>
          </div>
          <pre class="logbox livebox" data-testid="livebox" ref={box} onScroll={onScroll}>
            {visible.join('\n')}
          </pre>
          <div class="muted small" data-testid="livecount">
            {needle ? `${visible.length} / ${shown.length} dòng khớp bộ lọc` : `${shown.length} dòng`}
          </div>
        </>
      ) : null}
      {state ? (
        <div class="muted small" data-testid="livestate">
          {state}
        </div>
      ) : null}
    </div>
  );
}

// Copies through the clipboard facility, or, where the page may not use it, through a hidden
// text field and the copy command.
export async function copyText(text: string, flash: Flash): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text);
      flash('Đã sao chép.');
      return;
    } catch {
      // Refused (no permission, page not focused): try the older way.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.focus();
  area.select();
  let done = false;
  try {
    done = typeof document.execCommand === 'function' && document.execCommand('copy');
  } catch {
    done = false;
  }
  area.remove();
  flash(done ? 'Đã sao chép.' : 'Không sao chép được.');
}
