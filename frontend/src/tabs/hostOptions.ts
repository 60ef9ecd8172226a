import type { HostOption } from '../GatewayConfigCard';
import type { LocalAddress } from '../types';

// Choices offered for the advertised address of this PC's gateway.
export function localHostOptions(addresses: LocalAddress[]): HostOption[] {
  return [
    { label: 'Tự động', value: '' },
    ...addresses.map((a) => ({ label: a.label, value: a.ip })),
    { label: '127.0.0.1 (chỉ máy này)', value: '127.0.0.1' },
  ];
}
