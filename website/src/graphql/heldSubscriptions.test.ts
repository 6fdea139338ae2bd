import { afterEach, describe, expect, it, vi } from 'vitest';
import { createGraphqlClient } from './client';
import { GetCadRecordingsDocument, GetSyncStatusDocument } from './generated/graphql';
import { holdingClient } from './heldSubscriptions';
import { createSocket } from './socket';
import { FakeSocket, fakeFetch } from './testDoubles';

const location = { protocol: 'https:', host: 'localhost:8446', origin: 'https://localhost:8446' };
const FILTER = { dateFilter: { start: null, end: null }, freeTextSearch: '', officerNames: [], sortFilter: { columnId: null, direction: null } };
const STATUS = { operationName: 'getSyncStatus', query: 'subscription getSyncStatus { syncStatus }', variables: {} };

function setUp(unclaimedMs?: number) {
  FakeSocket.opened = [];
  const socket = holdingClient(createSocket({ location, webSocketImpl: FakeSocket }), unclaimedMs);
  const client = createGraphqlClient({ location, fetch: fakeFetch({ status: 500, body: {} }).fetch, socket });
  const sent = () => FakeSocket.opened.flatMap((s) => s.sent);
  const subscribes = () => sent().filter((m) => m.type === 'subscribe');
  return { socket, client, sent, subscribes };
}

const firstValue = (o: { subscribe: (x: object) => { unsubscribe: () => void } }) =>
  new Promise<{ sub: { unsubscribe: () => void }; data: unknown }>((resolve, reject) => {
    const sub = o.subscribe({ next: (v: { data: unknown }) => resolve({ sub, data: v.data }), error: reject });
  });

afterEach(() => vi.useRealTimers());

describe('held subscriptions', () => {
  it.each([
    ['before its answer came', false],
    ['after its answer came', true],
  ])('the first subscription of the same operation and variables takes one over %s', async (_, answered) => {
    const { socket, client, subscribes, sent } = setUp();
    socket.hold(STATUS);
    if (answered) await vi.waitFor(() => expect(sent().some((m) => m.type === 'subscribe')).toBe(true));
    const { sub, data } = await firstValue(client.subscribe({ query: GetSyncStatusDocument }));
    expect(data).toEqual({ syncStatus: 'SUCCESS' });
    // One subscription on the socket, the held one, ended when its taker ends.
    expect(subscribes()).toHaveLength(1);
    expect(subscribes()[0]).toMatchObject({ payload: STATUS });
    sub.unsubscribe();
    await vi.waitFor(() => expect(sent().filter((m) => m.type === 'complete')).toHaveLength(1));
    // The next one is a subscription of its own.
    (await firstValue(client.subscribe({ query: GetSyncStatusDocument }))).sub.unsubscribe();
    expect(subscribes()).toHaveLength(2);
  });

  it('matches variables whatever the order of their keys, and only equal ones', async () => {
    const { socket, client, subscribes } = setUp();
    const variables = { skip: 0, take: 25, filter: FILTER };
    socket.hold({ operationName: 'getCadRecordings', query: 'subscription getCadRecordings { x }', variables });
    const reordered = { filter: { ...FILTER }, take: 25, skip: 0 };
    (await firstValue(client.subscribe({ query: GetCadRecordingsDocument, variables: reordered, fetchPolicy: 'no-cache' }))).sub.unsubscribe();
    expect(subscribes()).toHaveLength(1);
    socket.hold({ operationName: 'getCadRecordings', query: 'subscription getCadRecordings { x }', variables });
    (await firstValue(client.subscribe({ query: GetCadRecordingsDocument, variables: { ...variables, take: 50 }, fetchPolicy: 'no-cache' }))).sub.unsubscribe();
    expect(subscribes().map((m) => (m.payload as { variables: { take: number } }).variables.take)).toEqual([25, 25, 50]);
  });

  it('ends one that nobody takes over in time', async () => {
    vi.useFakeTimers();
    const { socket, sent } = setUp(1000);
    socket.hold(STATUS);
    await vi.advanceTimersByTimeAsync(999);
    expect(sent().filter((m) => m.type === 'complete')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent().filter((m) => m.type === 'complete')).toHaveLength(1);
  });
});
