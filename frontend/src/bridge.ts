// The one place where the page meets the desktop shell. The shell puts the bound application
// object and its event runtime under `window.kestrava`; both are looked up at each use, so a
// page that loaded before the shell finished injecting them recovers on the next call.
import type { ResourceProgress } from './types';

export const NOT_READY = 'Ứng dụng chưa sẵn sàng — vui lòng thử lại.';
export const PROGRESS_EVENT = 'resources:progress';
const DEFAULT_DISTRIBUTION_HOST = 'kestrava.example';

export type BoundMethod = (...args: unknown[]) => Promise<unknown>;
export type BoundApp = Record<string, BoundMethod | undefined>;

export interface KestravaRuntime {
  EventsOn?: (name: string, handler: (data: unknown) => void) => void;
  // With a handler, removes that listener only.
  EventsOff?: (name: string, handler?: (data: unknown) => void) => void;
}

export interface KestravaBridge {
  App?: BoundApp;
  runtime?: KestravaRuntime;
  distributionHost?: string;
}

declare global {
  // eslint-disable-next-line no-var
  var kestrava: KestravaBridge | undefined;
}

// The bound object, or an error with the text the views show after "Lỗi: ".
export function getApp(): BoundApp {
  const app = globalThis.kestrava?.App;
  if (!app || typeof app !== 'object') throw new Error(NOT_READY);
  return app;
}

// Calls one bound method. Always answers with a promise: a missing bridge is a rejection like
// any failure of the shell, never a synchronous throw into a click handler.
export async function callBound<T>(method: string, ...args: unknown[]): Promise<T> {
  const fn = getApp()[method];
  if (typeof fn !== 'function') throw new Error(NOT_READY);
  return (await fn(...args)) as T;
}

export function distributionHost(): string {
  const host = globalThis.kestrava?.distributionHost;
  return typeof host === 'string' && host !== '' ? host : DEFAULT_DISTRIBUTION_HOST;
}

// Subscribes to one event of the back end; the answer unsubscribes this handler only. Without
// an event runtime nothing arrives and nothing fails.
export function subscribeEvent<T>(name: string, handler: (data: T) => void): () => void {
  const runtime = globalThis.kestrava?.runtime;
  if (!runtime || typeof runtime.EventsOn !== 'function') return () => {};
  const listener = handler as (data: unknown) => void;
  runtime.EventsOn(name, listener);
  return () => {
    if (typeof runtime.EventsOff === 'function') runtime.EventsOff(name, listener);
  };
}

// Subscribes to download progress. Without an event runtime there is simply no progress to
// show, so this quietly does nothing; another view may be listening to the same event.
export function subscribeProgress(handler: (progress: ResourceProgress) => void): () => void {
  return subscribeEvent(PROGRESS_EVENT, handler);
}

export const LINK_STATE_EVENT = 'ssh:state';
export const REMOTE_PROGRESS_EVENT = 'remote:progress';
export interface LinkState {
  state: 'reconnecting' | 'connected' | 'lost';
  message: string;
}

// Changes of the SSH link that happen by themselves (a dropped connection, the reconnect after
// it). Without an event runtime there is nothing to hear.
export function subscribeLinkState(handler: (state: LinkState) => void): () => void {
  return subscribeEvent(LINK_STATE_EVENT, handler);
}

// Why a server operation is waiting (another installer holds the package manager).
export function subscribeRemoteProgress(handler: (p: { message: string }) => void): () => void {
  return subscribeEvent(REMOTE_PROGRESS_EVENT, handler);
}
