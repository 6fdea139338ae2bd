// Whether the subscriptions' socket is down. The client keeps reconnecting
// behind it without end, so its subscriptions never fail on a drop; pages
// read this (useSocketLost) instead to show their error state at once.
// Without React, since the start script's socket reports to it.

export class SocketHealth {
  private lost = false;
  private readonly listeners = new Set<() => void>();

  set(lost: boolean): void {
    if (lost === this.lost) return;
    this.lost = lost;
    this.listeners.forEach((l) => l());
  }

  isLost = (): boolean => this.lost;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

/** The application's one socket. */
export const socketHealth = new SocketHealth();
