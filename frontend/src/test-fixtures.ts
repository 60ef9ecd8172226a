// Records that several test files start from; not part of the page.
import type { GatewayConfig } from './types';

// What the back end answers before any configuration was saved.
export const DEFAULT_GATEWAY_CONFIG: GatewayConfig = {
  panelHost: '127.0.0.1',
  panelPort: 8443,
  proxyHost: '127.0.0.1',
  connectHost: '',
  panelAllowCIDR: '',
  nativeInbound: false,
  tlsCertFile: '',
  tlsKeyFile: '',
  lanPublic: false,
};

export const gatewayConfig = (patch: Partial<GatewayConfig> = {}): GatewayConfig => ({
  ...DEFAULT_GATEWAY_CONFIG,
  ...patch,
});
