// Records exchanged with the back end: the bound methods' arguments and results are generated
// from the back end's field lists (./generated/types.ts); the events' payloads are here.
export * from './generated/types';

// The journals the live log may follow.
export type LogUnit = 'kestrava' | 'kestrava-updater';

// Event "remote:log": one line of the followed journal.
export interface LogLine {
  unit: string;
  line: string;
}

// Event "remote:log-end": the follow ended by itself (the connection went, or the server's
// journal reader ended), with a text for the user.
export interface LogEnd {
  unit: string;
  message: string;
}

// Payload of the "resources:progress" event.
export interface ResourceProgress {
  phase: 'download' | 'verify' | 'extract' | 'done' | 'error' | string;
  message: string;
  downloaded: number;
  total: number;
  percent: number;
}
