// The subscriptions' socket. The start script makes it, so that a page's
// first subscriptions go out while the page's code still loads; the GraphQL
// client of the shell sends its subscriptions over the same socket.
import { createClient, type Client } from 'graphql-ws';
import { webSocketUrl } from './endpoint';
import { socketHealth, type SocketHealth } from './socketHealth';

export interface SocketEnv {
  location: Pick<Location, 'protocol' | 'host'>;
  webSocketImpl?: unknown;
  /** Told when the socket drops and when it is back. */
  health?: SocketHealth;
}

// Closed on purpose: the last subscription ended (the socket is lazy).
const NORMAL_CLOSURE = 1000;
const MAX_RETRY_WAIT_MS = 10_000;

/** Exponential back-off with jitter, at most about 10 s between attempts. */
export function retryWaitMs(retries: number, jitter = Math.random()): number {
  return Math.min(MAX_RETRY_WAIT_MS, 1000 * 2 ** retries) + Math.floor(jitter * 1000);
}

// Opens with the first subscription. No credentials are set here: the
// embedding client adds its user token to every request.
export function createSocket(env: SocketEnv): Client {
  const health = env.health ?? socketHealth;
  return createClient({
    url: webSocketUrl(env.location),
    lazy: true,
    webSocketImpl: env.webSocketImpl,
    // A dropped socket is reported at once (health) while the client
    // reconnects and resubscribes behind it for as long as the page is shown.
    retryAttempts: Number.POSITIVE_INFINITY,
    retryWait: (retries) => new Promise((resolve) => setTimeout(resolve, retryWaitMs(retries))),
    on: {
      connected: () => health.set(false),
      closed: (event) => {
        const code = (event as { code?: number } | undefined)?.code;
        health.set(code !== NORMAL_CLOSURE);
      },
    },
  });
}
