// Small guards the remote tab's calls share: one call at a time per busy flag, answers that
// arrive after the tab has gone, and answers overtaken by newer ones.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { failureText } from '../../messages';

export function useAlive(): { current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export interface Busy<K extends string> {
  // The key of the call that runs, or null.
  key: K | null;
  // Runs `work` under the flag, unless a call already holds it. The flag is taken before the
  // first await, so a second click in the same moment (before the page redraws the button
  // disabled) is refused instead of sending the request again.
  run: (key: K, work: () => Promise<void>) => Promise<void>;
  // The same for work whose answer the caller waits for: while another call holds the flag it
  // is refused with BUSY_TEXT instead of running beside it.
  claim: <T>(key: K, work: () => Promise<T>) => Promise<T>;
}

export const BUSY_TEXT = 'Đang có thao tác khác chạy trên VPS — hãy đợi thao tác đó xong.';

export function useBusy<K extends string>(): Busy<K> {
  const [key, setKey] = useState<K | null>(null);
  const held = useRef<K | null>(null);
  const alive = useAlive();
  const claim = useCallback(
    async <T,>(k: K, work: () => Promise<T>): Promise<T> => {
      if (held.current !== null) throw new Error(BUSY_TEXT);
      held.current = k;
      setKey(k);
      try {
        return await work();
      } finally {
        held.current = null;
        if (alive.current) setKey(null);
      }
    },
    [alive],
  );
  const run = useCallback(
    async (k: K, work: () => Promise<void>) => {
      if (held.current !== null) return;
      await claim(k, work);
    },
    [claim],
  );
  return { key, run, claim };
}

export interface Latest {
  // A ticket for a request about to be sent.
  ticket: () => number;
  // Whether the answer to this ticket may be shown: nothing newer was shown before it and
  // no reset came after it was sent.
  take: (ticket: number) => boolean;
  // Whether a reset came after this ticket (the answer belongs to a connection that is gone).
  stale: (ticket: number) => boolean;
  // Drops every answer still on its way.
  reset: () => void;
}

export function useLatest(): Latest {
  const r = useRef({ issued: 0, shown: 0, resetAt: 0 });
  return useMemo(
    () => ({
      ticket: () => ++r.current.issued,
      take: (t) => {
        if (t <= r.current.shown || t <= r.current.resetAt) return false;
        r.current.shown = t;
        return true;
      },
      stale: (t) => t <= r.current.resetAt,
      reset: () => {
        r.current.resetAt = ++r.current.issued;
      },
    }),
    [],
  );
}

export interface CallResult {
  ok: boolean;
  message: string;
}

// The runner of the tab's connection and server calls: under the busy flag, the answer's
// message flashed whatever `ok` says, the follow-up only after success.
export function runner<K extends string>(busy: Busy<K>, flash: (text: string) => void) {
  return (key: K, call: () => Promise<CallResult>, followUp?: () => unknown) =>
    busy.run(key, async () => {
      try {
        const res = await call();
        flash(res.message);
        if (res.ok && followUp) await followUp();
      } catch (err) {
        flash(failureText(err));
      }
    });
}
