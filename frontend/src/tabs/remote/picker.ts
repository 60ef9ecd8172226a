// What the server picker shows and what choosing in it does, apart from the calls.
import type { SavedServerInfo, SSHConn } from '../../types';

// The picker's value for a new server, and for a connected server that is not saved.
export const NEW_SERVER = '';
export const UNSAVED_CURRENT = '@current';

// The saved entry of a connection: the same host, port and user.
export function serverOfConn(conn: SSHConn | null, servers: SavedServerInfo[]): SavedServerInfo | null {
  if (!conn) return null;
  return (
    servers.find((s) => s.host === conn.host && s.port === conn.port && s.user === conn.user) ??
    null
  );
}

// What the picker shows: the connected server whenever there is one; else the user's choice,
// and before any choice the most recently used server (the one the form is filled with).
export function pickerValue(
  conn: SSHConn | null,
  servers: SavedServerInfo[],
  chosen: string | null,
): string {
  if (conn) return serverOfConn(conn, servers)?.id ?? UNSAVED_CURRENT;
  if (chosen !== null) return servers.some((s) => s.id === chosen) ? chosen : NEW_SERVER;
  return servers[0]?.id ?? NEW_SERVER;
}

export type PickStep =
  | { kind: 'none' }
  // Leave the connected server first; ask before when an operation is running on it.
  | { kind: 'switch'; confirm: boolean }
  // Not connected: connect at once with the saved secret, or fill the form to type one.
  | { kind: 'connect' }
  | { kind: 'fill' }
  | { kind: 'new' };

export function pickStep(
  target: string,
  current: string,
  connected: boolean,
  operationRunning: boolean,
  servers: SavedServerInfo[],
): PickStep {
  if (target === current || target === UNSAVED_CURRENT) return { kind: 'none' };
  if (connected) return { kind: 'switch', confirm: operationRunning };
  if (target === NEW_SERVER) return { kind: 'new' };
  const s = servers.find((e) => e.id === target);
  if (!s) return { kind: 'none' };
  return s.hasSecret ? { kind: 'connect' } : { kind: 'fill' };
}

export const unsavedLabel = (conn: SSHConn) => `${conn.user}@${conn.host} (chưa lưu)`;
