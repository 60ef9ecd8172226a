import { describe, expect, test, vi } from 'vitest';
import { api } from './api';
import { NOT_READY, getApp, subscribeProgress, type KestravaBridge } from './bridge';
import { copyToClipboard, failureText } from './messages';

describe('getApp', () => {
  test.each<[string, KestravaBridge | undefined]>([
    ['no bridge object', undefined],
    ['bridge without App', { runtime: {} }],
    ['App set to null', { App: null as never }],
  ])('%s: fails with the not-ready text', async (_name, bridge) => {
    globalThis.kestrava = bridge;
    expect(() => getApp()).toThrow(NOT_READY);
    // Operations reject rather than throw, so views can show "Lỗi: " + the text.
    const call = api.getGatewayConfig();
    await expect(call).rejects.toThrow(NOT_READY);
    expect(await call.catch(failureText)).toBe('Lỗi: Ứng dụng chưa sẵn sàng — vui lòng thử lại.');
  });

  test('an App injected after the page loaded is found on the next call', async () => {
    await expect(api.getConfig()).rejects.toThrow(NOT_READY);
    const SetExposePrefs = vi.fn().mockResolvedValue(null);
    globalThis.kestrava = { App: { SetExposePrefs } };
    await expect(api.setExposePrefs(true, false)).resolves.toBeNull();
    expect(SetExposePrefs).toHaveBeenCalledWith(true, false);
  });

  test('a shell rejection with plain text is shown after "Lỗi: "', async () => {
    globalThis.kestrava = { App: { PickBinary: () => Promise.reject('không mở được hộp thoại') } };
    expect(await api.pickBinary().catch(failureText)).toBe('Lỗi: không mở được hộp thoại');
  });
});

describe('subscribeProgress', () => {
  test.each<[string, KestravaBridge | undefined]>([
    ['no bridge', undefined],
    ['no runtime', { App: {} }],
    ['runtime without EventsOn', { runtime: { EventsOff: vi.fn() } }],
  ])('%s: subscribing and unsubscribing do nothing', (_name, bridge) => {
    globalThis.kestrava = bridge;
    const unsubscribe = subscribeProgress(() => {});
    expect(() => unsubscribe()).not.toThrow();
    const off = bridge?.runtime?.EventsOff;
    if (off) expect(off).not.toHaveBeenCalled();
  });

  test('subscribes to the progress event and unsubscribes its own listener', () => {
    const handlers = new Map<string, (d: unknown) => void>();
    const EventsOn = vi.fn((name: string, h: (d: unknown) => void) => handlers.set(name, h));
    const EventsOff = vi.fn();
    globalThis.kestrava = { runtime: { EventsOn, EventsOff } };
    const seen: unknown[] = [];
    const unsubscribe = subscribeProgress((p) => seen.push(p));
    handlers.get('resources:progress')!({ phase: 'verify', percent: 100 });
    expect(seen).toEqual([{ phase: 'verify', percent: 100 }]);
    unsubscribe();
    expect(EventsOff).toHaveBeenCalledWith('resources:progress', handlers.get('resources:progress'));
  });

  test('a runtime without EventsOff still unsubscribes quietly', () => {
    globalThis.kestrava = { runtime: { EventsOn: vi.fn() } };
    expect(() => subscribeProgress(() => {})()).not.toThrow();
  });
});

describe('copyToClipboard', () => {
  test.each([
    ['written', () => Promise.resolve(), ['Đã sao chép.']],
    ['refused', () => Promise.reject(new Error('denied')), ['Không sao chép được.']],
  ])('%s', async (_name, writeText, expected) => {
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn(writeText) } });
    const flash = vi.fn();
    await copyToClipboard('abc', flash);
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('abc');
    expect(flash.mock.calls.map((c) => c[0])).toEqual(expected);
    vi.unstubAllGlobals();
  });

  test('no clipboard facility: nothing happens', async () => {
    vi.stubGlobal('navigator', {});
    const flash = vi.fn();
    await copyToClipboard('abc', flash);
    expect(flash).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
