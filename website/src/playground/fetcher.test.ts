import { parse } from 'graphql';
import { describe, expect, it } from 'vitest';
import { FakeSocket, fakeFetch } from '../graphql/testDoubles';
import { createPlaygroundFetcher } from './fetcher';

const location = { protocol: 'https:', host: 'localhost:8446', origin: 'https://localhost:8446' };
const SUBSCRIPTION = 'subscription { syncStatus }';
const QUERY = '{ systemInfo { name } }';

// The first answer, from a single result or a stream of them.
async function first(pending: unknown): Promise<unknown> {
  const result = await pending;
  if (result && typeof result === 'object' && Symbol.asyncIterator in result) {
    const it = (result as AsyncIterable<unknown>)[Symbol.asyncIterator]();
    const { value } = await it.next();
    await it.return?.();
    return value;
  }
  return result;
}

function run(query: string, documentAST: unknown, headers?: Record<string, string>) {
  FakeSocket.opened = [];
  const f = fakeFetch({ status: 200, body: { data: { systemInfo: { name: 'VMS' } } } });
  const fetcher = createPlaygroundFetcher({ location, fetch: f.fetch, webSocketImpl: FakeSocket });
  const answer = first(fetcher({ query, operationName: null }, { documentAST: documentAST as never, headers }));
  return { f, answer };
}

describe('query page fetcher', () => {
  // The editor's own parse lags the text by 100 ms, so what it hands over
  // may be missing or belong to the previous query.
  it.each([
    ['with the editor parse', parse(SUBSCRIPTION)],
    ['before the editor parsed it', undefined],
    ['with the previous query parsed', parse(QUERY)],
  ])('runs a subscription over the socket %s', async (_, documentAST) => {
    const { f, answer } = run(SUBSCRIPTION, documentAST);
    expect(await answer).toEqual({ data: { syncStatus: 'SUCCESS' } });
    expect(f.sent).toHaveLength(0);
    expect(FakeSocket.opened).toHaveLength(1);
    expect(FakeSocket.opened[0]?.url).toBe('wss://localhost:8446/api/graphql');
    expect(FakeSocket.opened[0]?.protocol).toBe('graphql-transport-ws');
    expect(FakeSocket.opened[0]?.sent[1]).toMatchObject({ type: 'subscribe', payload: { query: SUBSCRIPTION } });
  });

  it.each([
    ['a query with the previous subscription parsed', QUERY, parse(SUBSCRIPTION)],
    ['text that does not parse', 'subscription {', parse(SUBSCRIPTION)],
  ])('posts %s to /api/graphql with the header editor\'s headers', async (_, query, documentAST) => {
    const { f, answer } = run(query, documentAST, { 'user-token': 'tok' });
    expect(await answer).toEqual({ data: { systemInfo: { name: 'VMS' } } });
    expect(FakeSocket.opened).toHaveLength(0);
    expect(f.sent).toHaveLength(1);
    expect(f.sent[0]).toMatchObject({
      url: 'https://localhost:8446/api/graphql',
      method: 'POST',
      headers: { 'content-type': 'application/json', 'user-token': 'tok' },
      body: { query },
    });
  });
});
