// The endpoint against the npm clients the browsers use: graphql-ws
// ("graphql-transport-ws") and subscriptions-transport-ws ("graphql-ws"),
// then load and misbehaving clients. The server runs fake resolvers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from 'graphql-ws';
import { SubscriptionClient } from 'subscriptions-transport-ws';
import {
  startServer, socketClass, post, counters, waitFor, upgradeStatus, rssKiB, rawConnection, pageSubscription,
} from './harness.mjs';

const siteQuery = { query: 'query systemInfo { systemInfo { name } }', operationName: 'systemInfo' };
const mutation = {
  query: 'mutation setCadEnabled($enabled: Boolean!) { setCadEnabled(enabled: $enabled) { isEnabled } }',
  operationName: 'setCadEnabled',
  variables: { enabled: true },
};
const statusSubscription = { query: 'subscription { syncStatus }' };

let server;
before(async () => {
  // A small write queue, so that a client that stops reading fills it soon,
  // and room for the load test's thousand sockets from one address.
  server = await startServer(['--write-queue-bytes', '262144', '--write-stall-ms', '5000', '--sockets-per-address', '4096']);
});
after(() => server.stop());

// Collects a subscription's events until it completes.
function collect(subscribe) {
  return new Promise((resolve, reject) => {
    const events = [];
    subscribe({ next: (v) => events.push(v), error: reject, complete: () => resolve(events) });
  });
}

function graphqlWs(opts = {}) {
  const pings = [];
  const client = createClient({
    url: server.url,
    webSocketImpl: socketClass({ token: 'tok-node', ...opts }),
    lazy: false,
    retryAttempts: 0,
    connectionParams: { anything: 'accepted' },
    on: { ping: (received) => received && pings.push(Date.now()) },
    onNonLazyError: () => {},
  });
  return { client, pings };
}

const once = (client, payload) => collect((sink) => client.subscribe(payload, sink));

test('graphql-ws client: query, mutation, a subscription of three events, cancel, keep-alive', async () => {
  const opened = Date.now();
  const { client, pings } = graphqlWs();
  try {
    const [site] = await once(client, siteQuery);
    assert.deepEqual(site, { data: { systemInfo: { name: 'tok-node' } } }, 'the upgrade token reaches the resolvers');

    const before = await counters(server.port);
    assert.deepEqual(await once(client, mutation), [{ data: { setCadEnabled: { isEnabled: true } } }]);
    assert.equal((await counters(server.port)).mutationHooks, before.mutationHooks + 1);

    const statuses = await once(client, statusSubscription);
    assert.deepEqual(statuses.map((e) => e.data.syncStatus), ['PROCESSING', 'SUCCESS', 'FAIL']);

    // Cancel a stream mid-way: the server lets go of it.
    const firstPage = await new Promise((resolve, reject) => {
      const dispose = client.subscribe(pageSubscription(3), {
        next: (v) => {
          dispose();
          resolve(v);
        },
        error: reject,
        complete: () => {},
      });
    });
    assert.equal(firstPage.data.cadRecordings.cadData.recordings.length, 3);
    await waitFor('the cancelled stream to end', async () => (await counters(server.port)).streams === 0);

    // The real interval: a ping within about 11 s of connecting.
    await waitFor('a keep-alive ping', () => pings.length > 0, 12000);
    assert.ok(pings[0] - opened <= 11000, `first ping after ${pings[0] - opened} ms`);
  } finally {
    await client.dispose();
  }
});

test('subscriptions-transport-ws client: query, mutation, three events, cancel, keep-alive', async () => {
  const kas = [];
  const opened = Date.now();
  const client = new SubscriptionClient(
    server.url,
    { reconnect: false, connectionParams: { any: 1 } },
    socketClass({ token: 'tok-old', onMessage: (m) => m.type === 'ka' && kas.push(Date.now()) }),
  );
  const run = (payload) => collect((sink) => client.request(payload).subscribe(sink));
  try {
    assert.deepEqual(await run(siteQuery), [{ data: { systemInfo: { name: 'tok-old' } } }]);
    assert.deepEqual(await run(mutation), [{ data: { setCadEnabled: { isEnabled: true } } }]);
    const statuses = await run(statusSubscription);
    assert.deepEqual(statuses.map((e) => e.data.syncStatus), ['PROCESSING', 'SUCCESS', 'FAIL']);

    const page = await new Promise((resolve, reject) => {
      const sub = client.request(pageSubscription(2)).subscribe({
        next: (v) => {
          sub.unsubscribe();
          resolve(v);
        },
        error: reject,
      });
    });
    assert.equal(page.data.cadRecordings.cadData.recordings.length, 2);
    await waitFor('the stopped stream to end', async () => (await counters(server.port)).streams === 0);

    // One "ka" right after the acknowledgement, the next within about 11 s.
    await waitFor('two keep-alives', () => kas.length >= 2, 12000);
    assert.ok(kas[1] - opened <= 11000, `second ka after ${kas[1] - opened} ms`);
  } finally {
    client.close();
  }
});

test('refused upgrades: another Origin 403, no token 401, neither runs anything', async () => {
  const hooks = (await counters(server.port)).hooks;
  const origin = `https://localhost:${server.port}`;
  const protocols = ['graphql-transport-ws'];
  assert.equal(await upgradeStatus(server.url, protocols, { 'user-token': 'tok-a', Origin: origin }), 101);
  assert.equal(await upgradeStatus(server.url, protocols, { 'user-token': 'tok-a', Origin: 'https://evil.example' }), 403);
  assert.equal(await upgradeStatus(server.url, protocols, {}), 401);
  assert.equal(await upgradeStatus(server.url, ['graphql-ws'], { Origin: origin }), 401);

  // The clients see the refusal as a failed connection.
  const { client } = graphqlWs({ origin: 'https://evil.example' });
  await assert.rejects(once(client, siteQuery));
  await client.dispose();
  const stc = new SubscriptionClient(server.url, { reconnect: false }, socketClass({}));
  const refused = await new Promise((resolve) => stc.onError(resolve));
  assert.match(refused.message, /401/);
  stc.close();
  assert.equal((await counters(server.port)).hooks, hooks + 1, 'nothing ran but the counter queries');
});

test('HTTP: POST runs, a text/plain POST is refused', async () => {
  const r = await post(server.port, siteQuery, { token: 'tok-http' });
  assert.deepEqual(r, { status: 200, body: { data: { systemInfo: { name: 'tok-http' } } } });
  const plain = await post(server.port, siteQuery, { contentType: 'text/plain' });
  assert.deepEqual(plain, { status: 400, body: { errors: [{ message: 'transport not supported' }] } });
  assert.equal((await post(server.port, siteQuery, { token: '' })).status, 401);
});

test('load: 1,000 connections with a running subscription each; one event reaches all', async () => {
  const conns = [];
  for (let i = 0; i < 1000; i += 50)
    conns.push(...(await Promise.all(Array.from({ length: 50 }, () => rawConnection(server.url)))));
  const pages = conns.map(
    (c, i) => new Promise((resolve) => {
      c.listeners.push((m) => m.type === 'next' && m.payload.data.cadRecordings.sync.syncId > 0 && resolve());
      c.ws.send(JSON.stringify({ id: `p${i}`, type: 'subscribe', payload: pageSubscription(1) }));
    }),
  );
  await waitFor('1,000 streams', async () => (await counters(server.port)).streams === 1000, 60000);
  // Still responsive: a fresh client is answered.
  const { client } = graphqlWs();
  assert.deepEqual(await once(client, siteQuery), [{ data: { systemInfo: { name: 'tok-node' } } }]);
  await client.dispose();

  await post(server.port, { query: 'mutation { triggerSync { success } }' });
  await Promise.all(pages);
  for (const c of conns) c.ws.terminate();
  await waitFor('every socket and operation to end', async () => {
    const n = await counters(server.port);
    return n.streams === 0 && n.sockets === 0 && n.operations === 0;
  }, 60000);
});

test('faults: a client that stops reading is dropped, one that vanishes mid-operation leaves nothing', async () => {
  const stuck = await rawConnection(server.url);
  const healthy = await rawConnection(server.url);
  stuck.ws.send(JSON.stringify({ id: 's', type: 'subscribe', payload: pageSubscription(100) }));
  healthy.ws.send(JSON.stringify({ id: 'h', type: 'subscribe', payload: pageSubscription(1) }));
  await waitFor('both streams', async () => (await counters(server.port)).streams === 2);
  const closed = new Promise((resolve) => stuck.ws.on('close', resolve));
  stuck.ws._socket.pause(); // its socket buffers fill up
  const rssBefore = rssKiB(server.pid);
  let healthyPages = 0;
  healthy.listeners.push((m) => m.type === 'next' && healthyPages++);
  // Publish until the server gives up on the reader (each page is ~20 KB).
  await waitFor('the stuck client to be dropped', async () => {
    await post(server.port, { query: 'mutation { triggerSync { success } }' });
    return (await counters(server.port)).streams === 1;
  }, 60000);
  assert.ok(rssKiB(server.pid) - rssBefore < 64 * 1024, 'memory stays bounded');
  stuck.ws._socket.resume();
  await closed;
  // The other client was served all along.
  await post(server.port, { query: 'mutation { triggerSync { success } }' });
  await waitFor('the healthy client to keep getting pages', () => healthyPages > 1);
  healthy.ws.terminate();

  // Gone mid-operation: the socket is torn down without a close frame.
  const gone = await rawConnection(server.url);
  gone.ws.send(JSON.stringify({ id: 'g', type: 'subscribe', payload: pageSubscription(5) }));
  await waitFor('its stream', async () => (await counters(server.port)).streams === 1);
  gone.ws._socket.destroy();
  await waitFor('no operation outlives its socket', async () => {
    const n = await counters(server.port);
    return n.streams === 0 && n.sockets === 0 && n.operations === 0;
  });
});
