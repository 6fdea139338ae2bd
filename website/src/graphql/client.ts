import { ApolloClient, HttpLink, InMemoryCache, split, type NormalizedCacheObject } from '@apollo/client';
import { GraphQLWsLink } from '@apollo/client/link/subscriptions';
import { getMainDefinition } from '@apollo/client/utilities';
import type { Client } from 'graphql-ws';
import { GRAPHQL_PATH } from './endpoint';
import { createSocket, type SocketEnv } from './socket';

export interface GraphqlClientEnv extends SocketEnv {
  location: Pick<Location, 'protocol' | 'host' | 'origin'>;
  fetch: typeof fetch;
  /** The subscriptions' socket when one is made already (the start script's); else one of the env. */
  socket?: Client;
}

export function browserEnv(): GraphqlClientEnv {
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
  const ws = new GraphQLWsLink(env.socket ?? createSocket(env));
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
