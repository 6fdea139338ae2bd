// The query page "/api/playground" against the running service (tests/website/
// recordings_service.sh, CAD on, so that syncStatus has a stream to follow):
// the bundled editor loads from the service alone, a typed query runs over
// POST with the header editor's headers, and a subscription runs over a
// graphql-transport-ws socket and shows the events as they come.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launch, newContext } from './harness.mjs';
import { until } from './until.mjs';

const BASE = process.env.OLVARIS_WEB_BASE_URL;
const CAD_DIR = process.env.OLVARIS_CAD_DIR;
const WAIT = 60_000;

let browser;
before(async () => {
  if (CAD_DIR) browser = await launch();
});
after(async () => {
  await browser?.close();
});

/**
 * The page once the editor has its schema, with every request it made and
 * every socket it opened (from the browser's own network events: the URL,
 * the handshake's status and sub-protocol, the frames both ways).
 */
async function openPlayground() {
  const context = await newContext(browser);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r));
  const sockets = new Map();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketCreated', (e) => sockets.set(e.requestId, { url: e.url, sent: [], received: [] }));
  cdp.on('Network.webSocketHandshakeResponseReceived', (e) => {
    const s = sockets.get(e.requestId);
    if (!s) return;
    s.status = e.response.status;
    const h = Object.entries(e.response.headers).find(([k]) => k.toLowerCase() === 'sec-websocket-protocol');
    s.protocol = h?.[1];
  });
  cdp.on('Network.webSocketFrameSent', (e) => sockets.get(e.requestId)?.sent.push(JSON.parse(e.response.payloadData)));
  cdp.on('Network.webSocketFrameReceived', (e) =>
    sockets.get(e.requestId)?.received.push(JSON.parse(e.response.payloadData)),
  );
  const introspected = page.waitForResponse(
    (r) => r.url() === BASE + '/api/graphql' && (r.request().postData() ?? '').includes('IntrospectionQuery'),
    { timeout: WAIT },
  );
  const res = await page.goto(BASE + '/api/playground');
  assert.equal(res.status(), 200);
  const schema = await introspected;
  assert.equal(schema.status(), 200);
  assert.ok((await schema.json()).data.__schema, 'the editor got the schema');
  await page.locator('.graphiql-query-editor .CodeMirror').waitFor({ timeout: WAIT });
  return { context, page, requests, sockets: () => [...sockets.values()] };
}

/** Types text into one of the editor's CodeMirror panes in place of what it held. */
async function typeInto(page, pane, text) {
  const editor = page.locator(`${pane} .graphiql-editor:not(.hidden) .CodeMirror`);
  await editor.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
  // The editor closes brackets as they are typed; what it holds must be what was meant.
  assert.equal(await editor.evaluate((e) => e.CodeMirror.getValue()), text);
}

const QUERY_PANE = '.graphiql-query-editor';
const HEADERS_PANE = 'section[aria-label="Headers"]';

/** What the response pane shows, parsed, once it shows anything. */
async function shown(page) {
  const text = await until(
    'the response pane to show an answer',
    () => page.evaluate(() => document.querySelector('.result-window .CodeMirror')?.CodeMirror.getValue()),
    WAIT,
  );
  return JSON.parse(text);
}

const run = (page) => page.getByRole('button', { name: 'Execute query (Ctrl-Enter)' }).click();

describe('query page on the running service', { skip: !CAD_DIR && 'needs tests/website/recordings_service.sh' }, () => {
  it('loads the editor with everything from the service itself', async () => {
    const { context, page, requests } = await openPlayground();
    await page.getByRole('button', { name: 'Headers' }).waitFor();
    assert.equal(await page.title(), '');
    const origin = new URL(BASE).origin;
    const elsewhere = requests.map((r) => r.url()).filter((u) => !u.startsWith('data:') && new URL(u).origin !== origin);
    assert.deepEqual(elsewhere, []);
    // The page's script and style came from the embedded build.
    const files = requests.map((r) => new URL(r.url()).pathname).filter((p) => p.startsWith('/assets/'));
    assert.ok(files.some((p) => /^\/assets\/playground-.*\.js$/.test(p)), files.join(' '));
    assert.ok(files.some((p) => /^\/assets\/playground-.*\.css$/.test(p)), files.join(' '));
    await context.close();
  });

  it('runs a typed query over POST with the user-token set in the header editor, and shows the answer', async () => {
    const { context, page, sockets } = await openPlayground();
    await page.getByRole('button', { name: 'Headers' }).click();
    await typeInto(page, HEADERS_PANE, '{"user-token": "typed-token"}');
    const query = '{ systemInfo { name } }';
    await typeInto(page, QUERY_PANE, query);
    const posted = page.waitForRequest(
      (r) => r.url() === BASE + '/api/graphql' && !(r.postData() ?? '').includes('IntrospectionQuery'),
      { timeout: WAIT },
    );
    await run(page);
    const req = await posted;
    assert.equal(req.method(), 'POST');
    assert.equal(JSON.parse(req.postData()).query, query);
    // The front stands in for the embedding client and puts the real token in its place.
    assert.equal(req.headers()['user-token'], 'typed-token');
    assert.equal(req.headers()['content-type'], 'application/json');
    assert.deepEqual(await shown(page), { data: { systemInfo: { name: 'Web Test VMS' } } });
    assert.equal(sockets().length, 0);
    await context.close();
  });

  it('runs a subscription over a graphql-transport-ws socket and shows each event as it comes', async () => {
    const { context, page, sockets } = await openPlayground();
    const query = 'subscription { syncStatus }';
    await typeInto(page, QUERY_PANE, query);
    await run(page);
    const first = await shown(page);
    const socket = await until('the socket to open', () => sockets().find((s) => s.status === 101), WAIT);
    assert.equal(socket.url, BASE.replace(/^https:/, 'wss:') + '/api/graphql');
    assert.equal(socket.protocol, 'graphql-transport-ws');
    assert.equal(socket.sent[0]?.type, 'connection_init');
    const subscribe = socket.sent.find((m) => m.type === 'subscribe');
    assert.equal(subscribe?.payload.query, query);
    const events = () => socket.received.filter((m) => m.type === 'next' && m.id === subscribe.id);
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    await until('the shown event on the socket', () => events().some((m) => same(m.payload, first)), WAIT);
    assert.equal(typeof first.data.syncStatus, 'string', JSON.stringify(first));

    // A CAD file dropped into the folder is synced; the page shows the statuses it goes through.
    const before = events().length;
    writeFileSync(
      join(CAD_DIR, 'dispatch.csv'),
      'Officer,Case,Dispatch,CallType,Dispatched,Cleared\nAnn Carter,C-1,D-1,Theft,2026-01-10T00:00:00Z,2026-01-10T00:15:00Z\n',
    );
    await until('a SUCCESS event after the file', () =>
      events().slice(before).some((m) => m.payload.data?.syncStatus === 'SUCCESS'),
    WAIT);
    await until('the pane to show the latest event', async () => {
      const latest = events().at(-1)?.payload;
      return same(await shown(page), latest);
    }, WAIT);

    // Stopping it completes the subscription on the socket.
    await page.getByRole('button', { name: 'Stop query (Ctrl-Enter)' }).click();
    await until('the complete message', () => socket.sent.some((m) => m.type === 'complete' && m.id === subscribe.id), WAIT);
    await context.close();
  });
});
