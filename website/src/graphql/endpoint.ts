// Where the service answers GraphQL, for the pages and the query editor alike.
export const GRAPHQL_PATH = '/api/graphql';

/** The subscription socket's address for a page at this location. */
export function webSocketUrl(location: Pick<Location, 'protocol' | 'host'>): string {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}${GRAPHQL_PATH}`;
}
