import { act, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FLASH_LIFE_MS, Toast, useFlash } from './flash';
import type { Flash } from './messages';

let flash: Flash;
function Harness() {
  const [text, f] = useFlash();
  flash = f;
  return <Toast text={text} />;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('a new message replaces the old one and lives a full 4.5 s from its own start', () => {
  render(<Harness />);
  expect(screen.queryByRole('status')).toBeNull();

  act(() => flash('một'));
  expect(screen.getByRole('status').textContent).toBe('một');

  act(() => {
    vi.advanceTimersByTime(3000);
  });
  act(() => flash('hai'));
  expect(screen.getByRole('status').textContent).toBe('hai');

  // The first message's timer must not cut the second one short.
  act(() => {
    vi.advanceTimersByTime(FLASH_LIFE_MS - 1);
  });
  expect(screen.getByRole('status').textContent).toBe('hai');
  act(() => {
    vi.advanceTimersByTime(1);
  });
  expect(screen.queryByRole('status')).toBeNull();
  expect(FLASH_LIFE_MS).toBe(4500);
});
