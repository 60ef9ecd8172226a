import { describe, expect, test } from 'vitest';
import type { SavedServerInfo, SSHConn } from '../../types';
import { NEW_SERVER, pickerValue, pickStep, serverOfConn, UNSAVED_CURRENT } from './picker';

const server = (id: string, host: string, hasSecret = true, user = 'root', port = 22): SavedServerInfo => ({
  id,
  label: id,
  host,
  port,
  user,
  auth: 'password',
  hasSecret,
  lastUsed: '2026-12-18T07:00:00Z',
});
const conn = (host: string, user = 'root', port = 22): SSHConn => ({
  connected: true,
  host,
  port,
  user,
  fingerprint: 'SHA256:x',
  auth: 'password',
});
const servers = [server('a', '10.0.0.1'), server('b', '10.0.0.2', false), server('c', '10.0.0.1', true, 'ubuntu')];

describe('server picker', () => {
  test('the connected server is matched by host, port and user together', () => {
    expect(serverOfConn(conn('10.0.0.1', 'ubuntu'), servers)?.id).toBe('c');
    expect(serverOfConn(conn('10.0.0.1', 'root', 2222), servers)).toBeNull();
    expect(serverOfConn(null, servers)).toBeNull();
  });

  test.each([
    ['connected to a saved server', conn('10.0.0.2'), 'a', 'b'],
    ['connected to one not saved', conn('10.0.0.9'), null, UNSAVED_CURRENT],
    ['nothing chosen yet: the most recent', null, null, 'a'],
    ['a chosen one', null, 'b', 'b'],
    ['a chosen one that was forgotten', null, 'gone', NEW_SERVER],
    ['"Thêm VPS" chosen', null, NEW_SERVER, NEW_SERVER],
  ] as const)('shows: %s', (_name, c, chosen, value) => {
    expect(pickerValue(c, servers, chosen)).toBe(value);
  });

  test('with no saved server the picker stands on "Thêm VPS"', () => {
    expect(pickerValue(null, [], null)).toBe(NEW_SERVER);
  });

  test.each([
    ['the same server', 'a', 'a', false, false, 'none'],
    ['the unsaved connected entry', UNSAVED_CURRENT, 'a', true, false, 'none'],
    ['another while connected and idle', 'b', 'a', true, false, 'switch'],
    ['"Thêm VPS" while connected', NEW_SERVER, 'a', true, false, 'switch'],
    ['one with a saved secret', 'c', 'a', false, false, 'connect'],
    ['one without a secret', 'b', 'a', false, false, 'fill'],
    ['"Thêm VPS" while not connected', NEW_SERVER, 'a', false, false, 'new'],
    ['an id no longer saved', 'gone', 'a', false, false, 'none'],
  ] as const)('choosing %s', (_name, target, current, connected, running, kind) => {
    expect(pickStep(target, current, connected, running, servers).kind).toBe(kind);
  });

  test('leaving a server asks first only while an operation runs on it', () => {
    expect(pickStep('b', 'a', true, true, servers)).toEqual({ kind: 'switch', confirm: true });
    expect(pickStep('b', 'a', true, false, servers)).toEqual({ kind: 'switch', confirm: false });
  });
});
