import { ApolloClient, HttpLink, InMemoryCache, split, type NormalizedCacheObject } from '@apollo/client';
import { GraphQLWsLink } from '@apollo/client/link/subscriptions';
import { getMainDefinition } from '@apollo/client/utilities';
import { createClient } from 'graphql-ws';
import { GRAPHQL_PATH, webSocketUrl } from './endpoint';
import { socketHealth, type SocketHealth } from './socketHealth';

export interface GraphqlClientEnv {
  location: Pick<Location, 'protocol' | 'host' | 'origin'>;
  fetch: typeof fetch;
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

function browserEnv(): GraphqlClientEnv {
  return {
    location: window.location,
    // Looked up per request, so a fetch supplied after start-up is used.
    fetch: (input, init) => window.fetch(input, init),
  };
}

// Queries and mutations go over HTTP POST, subscriptions over one socket that
// opens with the first subscription. No credentials are set here: the
// embedding client adds its user token to every request.
export function createGraphqlClient(env: GraphqlClientEnv = browserEnv()): ApolloClient<NormalizedCacheObject> {
  const http = new HttpLink({ uri: env.location.origin + GRAPHQL_PATH, fetch: env.fetch });
  const health = env.health ?? socketHealth;
  const ws = new GraphQLWsLink(
    createClient({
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
    }),
  );
  const link = split(
    ({ query }) => {
      const def = getMainDefinition(query);
      return def.kind === 'OperationDefinition' && def.operation === 'subscription';
    },
    ws,
    http,
  );
  return new ApolloClient({
    link,
    cache: new InMemoryCache(),
    // Pages see partial data beside the coded errors of the same response.
    defaultOptions: {
      query: { errorPolicy: 'all' },
      watchQuery: { errorPolicy: 'all' },
      mutate: { errorPolicy: 'all' },
    },
  });
}
