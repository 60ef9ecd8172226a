// Every operation the views may run: one wrapper per bound method, generated from the back end's
// method table (./generated/api.ts, `make api`). Lines of a followed journal arrive as
// "remote:log" events until remoteLogsStop, a disconnect, or "remote:log-end".
export { api, type OperationKey } from './generated/api';
