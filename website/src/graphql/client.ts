import { ApolloClient, HttpLink, InMemoryCache, split, type NormalizedCacheObject } from '@apollo/client';
import { GraphQLWsLink } from '@apollo/client/link/subscriptions';
import { getMainDefinition } from '@apollo/client/utilities';
import { createClient } from 'graphql-ws';

export const GRAPHQL_PATH = '/api/graphql';

/** The subscription socket's address for a page at this location. */
export function webSocketUrl(location: Pick<Location, 'protocol' | 'host'>): string {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}${GRAPHQL_PATH}`;
}

// Queries and mutations go over HTTP POST, subscriptions over one socket that
// opens with the first subscription. No credentials are set here: the
// embedding client adds its user token to every request.
export function createGraphqlClient(): ApolloClient<NormalizedCacheObject> {
  const http = new HttpLink({
    uri: GRAPHQL_PATH,
    // Looked up per request, so a fetch supplied after start-up is used.
    fetch: (input, init) => window.fetch(input, init),
  });
  const ws = new GraphQLWsLink(createClient({ url: webSocketUrl(window.location), lazy: true }));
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
