import { describe, expect, it } from 'vitest';
import { createGraphqlClient } from './client';
import { GetCadConfigDocument, GetSyncStatusDocument, SetSnapshotsEnabledDocument } from './generated/graphql';
import { FakeSocket, fakeFetch } from './testDoubles';

const location = { protocol: 'https:', host: 'localhost:8446', origin: 'https://localhost:8446' };

describe('GraphQL client', () => {
  it('posts every operation to /api/graphql with its name and variables', async () => {
    const f = fakeFetch({ status: 200, body: { data: { setSnapshotsEnabled: { isEnabled: true, error: null } } } });
    const client = createGraphqlClient({ location, fetch: f.fetch, webSocketImpl: FakeSocket });
    await client.mutate({ mutation: SetSnapshotsEnabledDocument, variables: { isEnabled: true } });
    expect(f.sent).toHaveLength(1);
    expect(f.sent[0]?.url).toBe('https://localhost:8446/api/graphql');
    expect(f.sent[0]?.method).toBe('POST');
    expect(f.sent[0]?.body.operationName).toBe('setSnapshotsEnabled');
    expect(f.sent[0]?.body.variables).toEqual({ isEnabled: true });
  });

  it('delivers partial data together with the coded errors', async () => {
    const f = fakeFetch({
      status: 200,
      body: {
        data: { cadConfig: { config: null, isRunning: false } },
        errors: [{ message: 'no folder', path: ['cadConfig', 'config'], extensions: { code: 'CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST' } }],
      },
    });
    const client = createGraphqlClient({ location, fetch: f.fetch, webSocketImpl: FakeSocket });
    const r = await client.query({ query: GetCadConfigDocument });
    expect(r.data.cadConfig.isRunning).toBe(false);
    expect(r.errors?.map((e) => e.extensions?.code)).toEqual(['CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST']);
  });

  it.each([401, 403, 429, 500])('turns an HTTP %i into a network error without codes', async (status) => {
    const f = fakeFetch({ status, body: { message: 'refused' } });
    const client = createGraphqlClient({ location, fetch: f.fetch, webSocketImpl: FakeSocket });
    const err = await client.query({ query: GetCadConfigDocument, fetchPolicy: 'no-cache' }).catch((e: unknown) => e);
    expect(err).toMatchObject({ networkError: { statusCode: status }, graphQLErrors: [] });
  });

  it('opens the socket with the first subscription, speaking graphql-transport-ws without parameters', async () => {
    FakeSocket.opened = [];
    const f = fakeFetch({ status: 500, body: {} });
    const client = createGraphqlClient({ location, fetch: f.fetch, webSocketImpl: FakeSocket });
    expect(FakeSocket.opened).toHaveLength(0);
    const value = await new Promise((resolve, reject) => {
      const sub = client.subscribe({ query: GetSyncStatusDocument }).subscribe({
        next: (v) => {
          resolve(v.data);
          sub.unsubscribe();
        },
        error: reject,
      });
    });
    expect(value).toEqual({ syncStatus: 'SUCCESS' });
    expect(FakeSocket.opened).toHaveLength(1);
    const socket = FakeSocket.opened[0];
    expect(socket?.url).toBe('wss://localhost:8446/api/graphql');
    expect(socket?.protocol).toBe('graphql-transport-ws');
    expect(socket?.sent[0]).toEqual({ type: 'connection_init' });
    expect(socket?.sent[1]).toMatchObject({ type: 'subscribe', payload: { operationName: 'getSyncStatus' } });
    expect(f.sent).toHaveLength(0);
  });
});
