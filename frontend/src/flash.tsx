// The toast: one message at a time, each new one replacing the last and living a full 4.5 s.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { Flash } from './messages';

export const FLASH_LIFE_MS = 4500;

export function useFlash(): [string, Flash] {
  const [text, setText] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const flash = useCallback((next: string) => {
    setText(next);
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      setText('');
    }, FLASH_LIFE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [text, flash];
}

export function Toast({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div class="toast" role="status" aria-live="polite">
      {text}
    </div>
  );
}
