// The "Windows" tab: the gateway on this PC.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { GatewayConfigCard } from '../GatewayConfigCard';
import type { LocalAddress } from '../types';
import { localHostOptions } from './hostOptions';
import type { TabProps } from './types';

export function LocalTab({ flash }: TabProps) {
  const [addresses, setAddresses] = useState<LocalAddress[]>([]);

  // The address list is a convenience for the host choices: when it cannot be read the
  // choices simply lack LAN entries.
  const reloadAddresses = useCallback(() => {
    api.getLANAddresses().then(
      (list) => setAddresses(Array.isArray(list) ? list : []),
      () => {},
    );
  }, []);
  useEffect(reloadAddresses, [reloadAddresses]);

  return (
    <GatewayConfigCard
      title="Cấu hình dịch vụ"
      variant="local"
      load={api.getGatewayConfig}
      save={api.setGatewayConfig}
      flash={flash}
      hostOptions={localHostOptions(addresses)}
      onSaved={reloadAddresses}
    />
  );
}
