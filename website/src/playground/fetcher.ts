import { createGraphiQLFetcher, type Fetcher } from '@graphiql/toolkit';
import { type DocumentNode, parse } from 'graphql';
import { createClient } from 'graphql-ws';
import { GRAPHQL_PATH, webSocketUrl } from '../graphql/endpoint';

export interface PlaygroundEnv {
  location: Pick<Location, 'protocol' | 'host' | 'origin'>;
  fetch: typeof fetch;
  webSocketImpl?: unknown;
}

function parsed(query: string): DocumentNode | undefined {
  try {
    return parse(query);
  } catch {
    // Sent as typed: the service answers with the parse error.
    return undefined;
  }
}

// Queries and mutations go over HTTP POST with the header editor's headers;
// subscriptions over one graphql-transport-ws socket to the same origin.
export function createPlaygroundFetcher(env: PlaygroundEnv): Fetcher {
  const fetcher = createGraphiQLFetcher({
    url: env.location.origin + GRAPHQL_PATH,
    fetch: env.fetch,
    // The service answers each request with one JSON body.
    enableIncrementalDelivery: false,
    wsClient: createClient({ url: webSocketUrl(env.location), lazy: true, webSocketImpl: env.webSocketImpl }),
  });
  // The toolkit picks the socket by the editor's parse of the query, which
  // runs 100 ms after the last key: a subscription run sooner (or a stale
  // parse) went to HTTP. Decide by the text actually sent.
  return (params, opts) => fetcher(params, { ...opts, documentAST: parsed(params.query) });
}
