import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { describe, expect, test, vi } from 'vitest';
import { GatewayConfigCard, type GatewayConfigCardProps, type SaveResult } from './GatewayConfigCard';
import { gatewayConfig } from './test-fixtures';
import type { GatewayConfig } from './types';

const cfg = gatewayConfig;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(overrides: Partial<GatewayConfigCardProps> = {}) {
  const props: GatewayConfigCardProps = {
    title: 'Cấu hình dịch vụ',
    variant: 'local',
    load: vi.fn(() => Promise.resolve(cfg())),
    save: vi.fn(() => Promise.resolve<SaveResult>({ ok: true, message: 'Đã lưu.' })),
    flash: vi.fn(),
    hostOptions: [
      { label: 'Tự động', value: '' },
      { label: '127.0.0.1 (chỉ máy này)', value: '127.0.0.1' },
    ],
    ...overrides,
  };
  const view = render(<GatewayConfigCard {...props} />);
  const rerender = (more: Partial<GatewayConfigCardProps>) =>
    view.rerender(<GatewayConfigCard {...props} {...more} />);
  return { props, rerender };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.input(field(label), { target: { value } });
const saveButton = () => screen.getByRole('button', { name: 'Lưu cấu hình' }) as HTMLButtonElement;
const undoButton = () => screen.getByRole('button', { name: 'Hoàn tác' }) as HTMLButtonElement;
const loaded = () =>
  screen.findByLabelText('Host bảng điều khiển') as Promise<HTMLInputElement>;
const flashed = (props: GatewayConfigCardProps) =>
  (props.flash as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0]);

describe('loading', () => {
  test('shows a placeholder, then the error view, which a later successful load clears', async () => {
    const first = deferred<GatewayConfig>();
    const load = vi.fn(() => first.promise);
    const { rerender } = setup({ load });
    expect(screen.getByText('đang tải…')).toBeTruthy();
    first.reject(new Error('hỏng tệp'));
    expect(await screen.findByText('Không tải được cấu hình: hỏng tệp')).toBeTruthy();
    expect(screen.queryByLabelText('Host bảng điều khiển')).toBeNull();

    rerender({ load: () => Promise.resolve(cfg({ panelHost: '::1' })), reloadKey: 1 });
    expect((await loaded()).value).toBe('::1');
    expect(screen.queryByText(/Không tải được cấu hình/)).toBeNull();
  });

  test('an answer to an older load is ignored', async () => {
    const older = deferred<GatewayConfig>();
    const { rerender } = setup({ load: () => older.promise });
    rerender({ load: () => Promise.resolve(cfg({ panelHost: 'moi' })), reloadKey: 1 });
    expect((await loaded()).value).toBe('moi');
    older.resolve(cfg({ panelHost: 'cu' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(field('Host bảng điều khiển').value).toBe('moi');
  });

  test('a reload during edits keeps them and compares against the newly loaded record', async () => {
    const { rerender } = setup();
    await loaded();
    type('Địa chỉ host cổng proxy', '0.0.0.0');
    fireEvent.click(screen.getByRole('button', { name: '▸ Nâng cao' }));

    rerender({ load: () => Promise.resolve(cfg({ panelPort: 9000 })), reloadKey: 1 });
    await waitFor(() => expect(field('Cổng bảng điều khiển').value).toBe('8443'));
    await new Promise((r) => setTimeout(r, 0));
    expect(field('Địa chỉ host cổng proxy').value).toBe('0.0.0.0');
    // An open section is never closed by a load.
    expect(screen.getByRole('button', { name: '▾ Nâng cao' })).toBeTruthy();

    // Undoing the typed change by hand is not enough: the new record has another port.
    type('Địa chỉ host cổng proxy', '127.0.0.1');
    expect(saveButton().disabled).toBe(false);
    type('Cổng bảng điều khiển', '9000');
    expect(saveButton().disabled).toBe(true);
  });
});

describe('editing', () => {
  test('typing the loaded value back, or undo, makes the card clean again', async () => {
    setup();
    await loaded();
    expect([saveButton().disabled, undoButton().disabled]).toEqual([true, true]);

    type('Host bảng điều khiển', '127.0.0.2');
    expect([saveButton().disabled, undoButton().disabled]).toEqual([false, false]);
    type('Host bảng điều khiển', '127.0.0.1');
    expect([saveButton().disabled, undoButton().disabled]).toEqual([true, true]);

    type('Cổng bảng điều khiển', '9000');
    fireEvent.click(screen.getByRole('button', { name: '127.0.0.1 (chỉ máy này)' }));
    expect(field('Địa chỉ quảng bá cho thiết bị kết nối').value).toBe('127.0.0.1');
    expect(screen.getByRole('button', { name: '127.0.0.1 (chỉ máy này)' }).className).toBe('chip on');
    expect(screen.getByRole('button', { name: 'Tự động' }).className).toBe('chip');
    fireEvent.click(undoButton());
    expect(field('Cổng bảng điều khiển').value).toBe('8443');
    expect(field('Địa chỉ quảng bá cho thiết bị kết nối').value).toBe('');
    expect(saveButton().disabled).toBe(true);
  });

  test.each([
    ['only an allow list', { panelAllowCIDR: '10.0.0.0/8' }, true],
    ['native inbound', { nativeInbound: true }, true],
    ['a certificate path', { tlsCertFile: 'c.pem' }, true],
    ['nothing advanced', {}, false],
  ])('the advanced section opens by itself for %s', async (_name, patch, open) => {
    const { rerender } = setup({ load: () => Promise.resolve(cfg(patch)) });
    await loaded();
    const label = 'Giới hạn IP vào bảng điều khiển (tùy chọn)';
    expect(screen.queryByLabelText(label) !== null).toBe(open);
    if (!open) return;

    // Closing it by hand holds only until the next load that calls for it.
    fireEvent.click(screen.getByRole('button', { name: '▾ Nâng cao' }));
    expect(screen.queryByLabelText(label)).toBeNull();
    rerender({ reloadKey: 'again' });
    expect(await screen.findByLabelText(label)).toBeTruthy();
  });

  test('while disabled, values show but nothing changes; the advanced toggle still works', async () => {
    setup({ disabled: true, disabledNote: 'Chưa kết nối.', variant: 'remote' });
    await loaded();
    expect(screen.getByText('Chưa kết nối.')).toBeTruthy();
    expect(screen.getByText('có hiệu lực sau khi khởi động lại dịch vụ')).toBeTruthy();
    expect(field('Host bảng điều khiển').value).toBe('127.0.0.1');

    fireEvent.click(screen.getByRole('button', { name: '▸ Nâng cao' }));
    const controls = [...document.querySelectorAll('input, button')] as HTMLInputElement[];
    const enabled = controls.filter((c) => !c.disabled).map((c) => c.textContent);
    expect(enabled).toEqual(['▾ Nâng cao']);
    fireEvent.click(screen.getByRole('button', { name: '▾ Nâng cao' }));
    expect(screen.queryByLabelText('Đường dẫn khóa TLS (tùy chọn)')).toBeNull();
  });
});

describe('saving', () => {
  test('an emptied port is sent as 0; a refusal is flashed and the edits stay', async () => {
    const save = vi.fn(() =>
      Promise.resolve({ ok: false, message: 'cổng panel phải trong khoảng 1–65535' }),
    );
    const { props } = setup({ save });
    await loaded();
    type('Cổng bảng điều khiển', '');
    fireEvent.click(saveButton());

    await waitFor(() => expect(flashed(props)).toEqual(['cổng panel phải trong khoảng 1–65535']));
    expect(save).toHaveBeenCalledWith(cfg({ panelPort: 0 }));
    expect(field('Cổng bảng điều khiển').value).toBe('');
    expect(saveButton().disabled).toBe(false);
    expect(props.load).toHaveBeenCalledTimes(1);
  });

  test('locks while saving, then shows the reloaded record and calls onSaved', async () => {
    const pending = deferred<SaveResult>();
    const load = vi
      .fn()
      .mockResolvedValueOnce(cfg())
      .mockResolvedValueOnce(cfg({ panelAllowCIDR: '10.0.0.0/8,1.2.3.4', lanPublic: true }));
    const onSaved = vi.fn();
    const saveCall = vi.fn(() => pending.promise);
    const { props } = setup({ load, save: saveCall, onSaved });
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: '▸ Nâng cao' }));
    type('Giới hạn IP vào bảng điều khiển (tùy chọn)', ' 10.0.0.0/8 , 1.2.3.4');
    const save = saveButton();
    // A double click whose second half lands before the redraw still saves once.
    act(() => {
      save.click();
      save.click();
    });

    expect(field('Host bảng điều khiển').disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByRole('button', { name: '▾ Nâng cao' }).hasAttribute('disabled')).toBe(false);

    pending.resolve({ ok: true, message: 'Đã lưu cấu hình.' });
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(saveCall).toHaveBeenCalledTimes(1);
    expect(flashed(props)).toEqual(['Đã lưu cấu hình.']);
    expect(field('Giới hạn IP vào bảng điều khiển (tùy chọn)').value).toBe('10.0.0.0/8,1.2.3.4');
    expect(field('Host bảng điều khiển').disabled).toBe(false);
    expect(saveButton().disabled).toBe(true);
  });

  test('lanPublic, which has no input, travels unchanged from the load to the save', async () => {
    const save = vi.fn(() => Promise.resolve({ ok: false, message: 'x' }));
    setup({ save, load: () => Promise.resolve(cfg({ lanPublic: true })) });
    await loaded();
    type('Host bảng điều khiển', '192.168.1.5');
    fireEvent.click(saveButton());
    await waitFor(() => expect(save).toHaveBeenCalled());
    expect(save).toHaveBeenCalledWith(cfg({ panelHost: '192.168.1.5', lanPublic: true }));
  });

  test.each([
    [
      'the reload after a save fails: what was saved becomes the baseline',
      () => Promise.resolve({ ok: true, message: 'Đã lưu cấu hình.' }),
      ['Đã lưu cấu hình.'],
      true,
    ],
    [
      'the save call itself is rejected: "Lỗi: " and the edits stay',
      () => Promise.reject(new Error('mất kết nối')),
      ['Lỗi: mất kết nối'],
      false,
    ],
  ])('%s', async (_name, save, messages, clean) => {
    const load = vi.fn().mockResolvedValueOnce(cfg()).mockRejectedValueOnce(new Error('đọc lỗi'));
    const onSaved = vi.fn();
    const { props } = setup({ load, save, onSaved });
    await loaded();
    type('Host bảng điều khiển', 'gw.lan');
    fireEvent.click(saveButton());

    await waitFor(() => expect(flashed(props)).toEqual(messages));
    await waitFor(() => expect(field('Host bảng điều khiển').disabled).toBe(false));
    expect(field('Host bảng điều khiển').value).toBe('gw.lan');
    expect(saveButton().disabled).toBe(clean);
    expect(onSaved).toHaveBeenCalledTimes(clean ? 1 : 0);
    expect(screen.queryByText(/Không tải được cấu hình/)).toBeNull();
  });
});
