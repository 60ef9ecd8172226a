import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { describe, expect, test, vi } from 'vitest';
import { LiveLog, LOG_END_EVENT, LOG_EVENT, MAX_LINES } from './LiveLog';

// A fake shell: the two bound methods and an event runtime the test fires.
function shell(follow = vi.fn(async () => ({ ok: true, message: 'Đang theo dõi log trực tiếp.', output: '' }))) {
  const listeners = new Map<string, ((d: unknown) => void)[]>();
  const App = {
    RemoteLogsFollow: follow,
    RemoteLogsStop: vi.fn(async () => ({ ok: true, message: 'Đã dừng theo dõi log.', output: '' })),
  };
  globalThis.kestrava = {
    App: App as never,
    runtime: {
      EventsOn: (name, h) => listeners.set(name, [...(listeners.get(name) ?? []), h]),
      EventsOff: (name, h) => listeners.set(name, (listeners.get(name) ?? []).filter((x) => x !== h)),
    },
  };
  const fire = (name: string, data: unknown) =>
    act(() => {
      for (const h of listeners.get(name) ?? []) h(data);
    });
  const flash = vi.fn();
  const lines = (...texts: string[]) => {
    for (const line of texts) void fire(LOG_EVENT, { unit: 'kestrava', line });
  };
  return { App, fire, lines, flash, listeners };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const box = () => screen.getByTestId('livebox');
const shownLines = () => box().textContent!.split('\n').filter((l) => l !== '');

async function following(s: ReturnType<typeof shell>) {
  const view = render(<LiveLog enabled flash={s.flash} />);
  fireEvent.click(button('Theo dõi trực tiếp'));
  await waitFor(() => expect(s.App.RemoteLogsFollow).toHaveBeenCalledWith('kestrava', 100));
  await screen.findByTestId('livebox');
  return view;
}

describe('live log', () => {
  test('lines arrive in order; the filter is plain text and ignores case', async () => {
    const s = shell();
    await following(s);
    s.lines('Panel started', 'proxy: ERROR dial tcp', 'a.b*c [x]', 'error again');
    await waitFor(() => expect(shownLines()).toHaveLength(4));
    expect(screen.getByTestId('livestate').textContent).toContain('Đang theo dõi trực tiếp: Dịch vụ Kestrava');

    const filter = screen.getByLabelText('Lọc dòng nhật ký');
    fireEvent.input(filter, { target: { value: 'Error' } });
    expect(shownLines()).toEqual(['proxy: ERROR dial tcp', 'error again']);
    expect(screen.getByTestId('livecount').textContent).toContain('2 / 4 dòng khớp bộ lọc');
    // Characters that mean something to a pattern are only characters here.
    fireEvent.input(filter, { target: { value: 'b*c [' } });
    expect(shownLines()).toEqual(['a.b*c [x]']);
    fireEvent.input(filter, { target: { value: '' } });
    expect(shownLines()).toHaveLength(4);

    // Lines of the other journal (a follow that was replaced) do not mix in.
    await s.fire(LOG_EVENT, { unit: 'kestrava-updater', line: 'updater line' });
    s.lines('last');
    await waitFor(() => expect(shownLines()).toHaveLength(5));
    expect(shownLines().at(-1)).toBe('last');
  });

  test('pause holds the picture while lines keep coming; resume shows them all', async () => {
    const s = shell();
    await following(s);
    s.lines('one');
    await waitFor(() => expect(shownLines()).toEqual(['one']));
    fireEvent.click(button('Tạm dừng'));
    s.lines('two', 'three');
    await waitFor(() =>
      expect(screen.getByTestId('livestate').textContent).toContain('Đã tạm dừng · 2 dòng mới đang chờ'),
    );
    expect(shownLines()).toEqual(['one']);
    fireEvent.click(button('Tiếp tục'));
    expect(shownLines()).toEqual(['one', 'two', 'three']);
    expect(screen.getByTestId('livestate').textContent).toContain('Đang theo dõi trực tiếp');
  });

  test(`keeps the last ${MAX_LINES} lines`, async () => {
    const s = shell();
    await following(s);
    const burst = Array.from({ length: MAX_LINES + 250 }, (_, i) => `line ${i}`);
    await act(() => {
      for (const h of s.listeners.get(LOG_EVENT) ?? []) for (const line of burst) h({ unit: 'kestrava', line });
    });
    await waitFor(() => expect(shownLines()).toHaveLength(MAX_LINES));
    expect(shownLines()[0]).toBe('line 250');
    expect(shownLines().at(-1)).toBe(`line ${MAX_LINES + 249}`);
    expect(screen.getByTestId('livecount').textContent).toContain(`${MAX_LINES} dòng`);
  });

  test('stays at the bottom unless the user scrolled up, and sticks again at the bottom', async () => {
    const s = shell();
    await following(s);
    const el = box();
    let height = 1000;
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => height });
    Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => 200 });
    s.lines('a');
    await waitFor(() => expect(el.scrollTop).toBe(1000));

    el.scrollTop = 300;
    fireEvent.scroll(el);
    height = 1200;
    s.lines('b');
    await waitFor(() => expect(shownLines()).toEqual(['a', 'b']));
    expect(el.scrollTop).toBe(300);

    el.scrollTop = 1000; // back at the bottom (1200 - 200)
    fireEvent.scroll(el);
    height = 1400;
    s.lines('c');
    await waitFor(() => expect(el.scrollTop).toBe(1400));
  });

  test('copies what the filter shows, through the clipboard or the fallback', async () => {
    const s = shell();
    await following(s);
    s.lines('keep me', 'drop', 'KEEP too');
    await waitFor(() => expect(shownLines()).toHaveLength(3));
    fireEvent.input(screen.getByLabelText('Lọc dòng nhật ký'), { target: { value: 'keep' } });

    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    fireEvent.click(button('Sao chép'));
    await waitFor(() => expect(s.flash).toHaveBeenCalledWith('Đã sao chép.'));
    expect(writeText).toHaveBeenCalledWith('keep me\nKEEP too');

    // A page that may not use the clipboard copies through a selected text field.
    writeText.mockRejectedValue(new Error('denied'));
    let copied = '';
    document.execCommand = vi.fn(() => {
      copied = document.querySelector('textarea')?.value ?? '';
      return true;
    });
    s.flash.mockClear();
    fireEvent.click(button('Sao chép'));
    await waitFor(() => expect(s.flash).toHaveBeenCalledWith('Đã sao chép.'));
    expect(copied).toBe('keep me\nKEEP too');
    expect(document.querySelector('textarea')).toBeNull();
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
  });

  test('stop, an end from the back end, and the view closing each end the follow', async () => {
    const s = shell();
    const view = await following(s);
    s.lines('x');
    fireEvent.click(button('Dừng theo dõi'));
    await waitFor(() => expect(s.App.RemoteLogsStop).toHaveBeenCalledTimes(1));
    expect(button('Theo dõi trực tiếp').disabled).toBe(false);
    // Lines that were on their way no longer count; what was shown stays.
    s.lines('late');
    await new Promise((r) => setTimeout(r, 150));
    expect(shownLines()).toEqual(['x']);

    fireEvent.click(button('Theo dõi trực tiếp'));
    await screen.findByRole('button', { name: 'Tạm dừng' });
    await s.fire(LOG_END_EVENT, { unit: 'kestrava', message: 'Đã dừng theo dõi log: mất kết nối tới VPS.' });
    expect(screen.getByTestId('livestate').textContent).toContain('Đã dừng theo dõi log: mất kết nối tới VPS.');
    expect(button('Theo dõi trực tiếp').disabled).toBe(false);
    expect(s.App.RemoteLogsStop).toHaveBeenCalledTimes(1);

    fireEvent.click(button('Theo dõi trực tiếp'));
    await screen.findByRole('button', { name: 'Tạm dừng' });
    view.unmount();
    expect(s.App.RemoteLogsStop).toHaveBeenCalledTimes(2);
    expect(s.listeners.get(LOG_EVENT)).toEqual([]);
  });

  test('a refused follow is flashed and the start button comes back; it waits for rights', async () => {
    const s = shell(vi.fn(async () => ({ ok: false, message: 'Không theo dõi được log: chưa kết nối SSH', output: '' })));
    const view = render(<LiveLog enabled={false} flash={s.flash} />);
    expect(button('Theo dõi trực tiếp').disabled).toBe(true);
    view.rerender(<LiveLog enabled flash={s.flash} />);
    fireEvent.click(button('Theo dõi trực tiếp'));
    await waitFor(() => expect(s.flash).toHaveBeenCalledWith('Không theo dõi được log: chưa kết nối SSH'));
    expect(button('Theo dõi trực tiếp').disabled).toBe(false);
    view.unmount();
    expect(s.App.RemoteLogsStop).not.toHaveBeenCalled();
  });
});
