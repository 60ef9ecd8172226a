// The "Linux (VPS)" tab: the gateway on the user's server.
import type { TabProps } from './types';

export function RemoteTab(_props: TabProps) {
  return null;
}
