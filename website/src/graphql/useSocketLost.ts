import { useSyncExternalStore } from 'react';
import { socketHealth, type SocketHealth } from './socketHealth';

/** Whether the subscriptions' socket is down, rendering again when that changes. */
export function useSocketLost(health: SocketHealth = socketHealth): boolean {
  return useSyncExternalStore(health.subscribe, health.isLost);
}
