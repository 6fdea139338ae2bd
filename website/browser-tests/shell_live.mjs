// The application's GraphQL client against the running service with CAD on
// (tests/website/recordings_service.sh): pages reached through the
// simulator's front, which adds the user token, and at the service's own
// address (OLVARIS_SERVICE_URL), where nobody adds it.
// The tests run in order; the last one empties the rate limiter's bucket.
import assert from 'node:assert/strict';
import { Agent, request } from 'node:https';
import { after, before, describe, it } from 'node:test';
import { heading, launch, newContext } from './harness.mjs';
import { until } from './until.mjs';

const BASE = process.env.OLVARIS_WEB_BASE_URL;
const SERVICE = process.env.OLVARIS_SERVICE_URL;
const skip = BASE && SERVICE && process.env.OLVARIS_CAD_DIR ? false : 'needs the running service with CAD on (ctest -R website_shell_service)';
// Generous: the machine may be busy with other suites' builds.
const WAIT_MS = 60_000;

// The operations the service knows the pages by (its audit names them).
const OPERATIONS = new Set([
  'getCadConfig', 'setCadConfig', 'setCadEnabled', 'getCadRecordingsWebpageId', 'getCsvHeaders', 'getXmlElements',
  'writeXmlTemplateFile', 'triggerSync', 'getSyncStatus', 'getCadRecordings', 'hasExistingConnectionInfo',
  'getSystemInfo', 'createConnectionInfo', 'getCertificateExpiration', 'getSnapshotsConfiguration',
  'setSnapshotsLocation', 'setSnapshotsEnabled',
]);

/** The name the document gives its one operation. */
const documentName = (query) => /^\s*(?:query|mutation|subscription)\s+(\w+)/.exec(query)?.[1];

const isGraphqlPost = (r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/graphql';

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function newPage() {
  const context = await newContext(browser);
  context.setDefaultTimeout(WAIT_MS);
  return { context, page: await context.newPage() };
}

/** The answer to the page's next POST of the named operation. */
function answerTo(page, name) {
  return page.waitForResponse((r) => isGraphqlPost(r.request()) && r.request().postDataJSON()?.operationName === name);
}

describe('the GraphQL client against the service', { skip }, () => {
  it('subscriptions run over one graphql-transport-ws socket without connection parameters', async () => {
    const { context, page } = await newPage();
    // The opening handshake as the browser sent and received it.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    const handshakes = new Map();
    const lower = (headers) => Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
    cdp.on('Network.webSocketWillSendHandshakeRequest', (e) =>
      handshakes.set(e.requestId, { request: lower(e.request.headers) }),
    );
    cdp.on('Network.webSocketHandshakeResponseReceived', (e) =>
      Object.assign(handshakes.get(e.requestId) ?? {}, { status: e.response.status, response: lower(e.response.headers) }),
    );
    const sockets = [];
    page.on('websocket', (ws) => {
      const s = { url: ws.url(), sent: [], received: [] };
      sockets.push(s);
      ws.on('framesent', (f) => s.sent.push(JSON.parse(String(f.payload))));
      ws.on('framereceived', (f) => s.received.push(JSON.parse(String(f.payload))));
    });

    await page.goto(BASE + '/cad-recordings');
    await heading(page);
    // Values, not errors, of both the page's subscriptions: they run.
    const values = (name) =>
      sockets.flatMap((s) => {
        const ids = s.sent.filter((m) => m.type === 'subscribe' && m.payload.operationName === name).map((m) => m.id);
        return s.received.filter((m) => m.type === 'next' && ids.includes(m.id)).map((m) => m.payload);
      });
    for (const name of ['getSyncStatus', 'getCadRecordings']) {
      await until(`a value of ${name}`, () => values(name).length > 0, WAIT_MS);
    }
    const [status] = values('getSyncStatus');
    assert.equal(status.errors, undefined, JSON.stringify(status.errors));
    assert.ok(['INIT', 'PROCESSING', 'SUCCESS', 'FAIL'].includes(status.data.syncStatus), status.data.syncStatus);
    const [recordings] = values('getCadRecordings');
    assert.equal(recordings.errors, undefined, JSON.stringify(recordings.errors));

    assert.equal(sockets.length, 1, 'one socket for all subscriptions');
    const [socket] = sockets;
    assert.equal(socket.url, BASE.replace(/^https:/, 'wss:') + '/api/graphql');
    assert.equal(handshakes.size, 1);
    const [shake] = [...handshakes.values()];
    assert.equal(shake.request['sec-websocket-protocol'], 'graphql-transport-ws');
    assert.equal(shake.status, 101);
    assert.equal(shake.response['sec-websocket-protocol'], 'graphql-transport-ws');

    // connection_init first, with no payload; the service acknowledges before anything else.
    assert.deepEqual(socket.sent[0], { type: 'connection_init' });
    assert.equal(socket.received[0]?.type, 'connection_ack');
    const subscribes = socket.sent.filter((m) => m.type === 'subscribe');
    assert.deepEqual(subscribes.map((m) => m.payload.operationName).sort(), ['getCadRecordings', 'getSyncStatus']);
    for (const m of subscribes) assert.equal(documentName(m.payload.query), m.payload.operationName);
    // Before the first sync there is nothing to page through yet.
    assert.ok('cadRecordings' in recordings.data, JSON.stringify(recordings));
    await context.close();
  });

  it('every POST names its operation, and pages without subscriptions open no socket', async () => {
    const { context, page } = await newPage();
    const posts = [];
    const sockets = [];
    page.on('request', (r) => isGraphqlPost(r) && posts.push(r));
    page.on('websocket', (ws) => sockets.push(ws.url()));

    // Each page's first data, shown, and every answer in before the page is left.
    const answered = () => Promise.all(posts.map((r) => r.response()));
    await page.goto(BASE + '/cad-settings');
    await page.getByTestId('cad-summary').waitFor();
    await answered();
    await page.goto(BASE + '/connection-file');
    const systemName = page.getByRole('textbox', { name: 'System name' });
    await until('the system name', async () => (await systemName.inputValue()) === 'Web Test VMS', WAIT_MS);
    await answered();
    const config = answerTo(page, 'getSnapshotsConfiguration');
    await page.goto(BASE + '/snapshots');
    await config;
    const folder = page.getByRole('textbox', { name: 'Storage location' });
    await folder.fill('/tmp');
    const applied = answerTo(page, 'setSnapshotsLocation');
    await page.getByRole('button', { name: 'Apply' }).click();
    assert.equal((await applied).status(), 200);
    await page.getByText('Storage location applied').waitFor();

    const names = [];
    for (const r of posts) {
      const body = r.postDataJSON();
      assert.equal(typeof body.operationName, 'string', r.postData());
      assert.equal(documentName(body.query), body.operationName);
      assert.ok(OPERATIONS.has(body.operationName), body.operationName);
      const answer = await r.response();
      assert.equal(answer?.status(), 200, `${body.operationName} answered ${answer?.status()}`);
      names.push(body.operationName);
    }
    for (const name of ['getCadConfig', 'getCadRecordingsWebpageId', 'hasExistingConnectionInfo', 'getSystemInfo',
      'getCertificateExpiration', 'getSnapshotsConfiguration', 'setSnapshotsLocation']) {
      assert.ok(names.includes(name), `${name} in ${names.join(' ')}`);
    }
    assert.deepEqual(sockets, []);
    await context.close();
  });

  it('a page opened at the service itself, without the user token, gets 401 as a network error', async () => {
    const { context, page } = await newPage();
    const answer = answerTo(page, 'getCadConfig');
    await page.goto(SERVICE + '/cad-settings');
    assert.equal((await answer).status(), 401);
    await page.getByText('Failed to load data.').waitFor();
    await page.getByText('Please try again').waitFor();
    await context.close();
  });

  it('a socket the service refuses without the user token fails the page\'s subscriptions', async () => {
    const { context, page } = await newPage();
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto(SERVICE + '/cad-recordings');
    await page.getByText('Error establishing connection').waitFor();
    await page.getByText('Refresh or try again later.').waitFor();
    assert.ok(sockets.length > 0);
    assert.ok(sockets.every((u) => u === SERVICE.replace(/^https:/, 'wss:') + '/api/graphql'), sockets.join(' '));
    await context.close();
  });

  it('a refusal of the rate limiter (429) reaches the page as a network error', async (t) => {
    // The front reaches the service from the loopback address, as these requests do, so they
    // share one bucket: keep it empty while the page loads. A page request may still catch a
    // token the moment one refills; then load again.
    const drain = drainBucket(new URL(SERVICE));
    try {
      await until('a refusal of the drain', () => drain.refused > 0, WAIT_MS);
      const { context, page } = await newPage();
      for (let attempt = 1; ; attempt += 1) {
        const answer = answerTo(page, 'getCadConfig');
        await page.goto(BASE + '/cad-settings');
        const status = (await answer).status();
        if (status === 429) {
          t.diagnostic(`refused on load ${attempt}`);
          break;
        }
        assert.equal(status, 200);
        assert.ok(attempt < 20, 'every load caught a token');
      }
      await page.getByText('Failed to load data.').waitFor();
      await context.close();
    } finally {
      await drain.stop();
    }
  });
});

/** Requests to the protected route, two at a time, until stopped; counts the 429s. */
function drainBucket(service) {
  const agent = new Agent({ keepAlive: true, maxSockets: 2 });
  const state = { refused: 0, stopped: false, error: null };
  const once = () =>
    new Promise((ok, fail) => {
      const req = request(
        { host: '127.0.0.1', servername: 'localhost', port: service.port, path: '/api/graphql', method: 'POST',
          rejectUnauthorized: false, agent, headers: { 'content-type': 'application/json' } },
        (res) => {
          if (res.statusCode === 429) state.refused += 1;
          res.resume().on('end', ok);
        },
      );
      req.on('error', fail);
      req.end('{}');
    });
  const loop = async () => {
    while (!state.stopped) await once();
  };
  const loops = Promise.all([loop(), loop()]).catch((e) => {
    state.error = e;
  });
  return {
    get refused() {
      if (state.error) throw state.error;
      return state.refused;
    },
    stop: async () => {
      state.stopped = true;
      await loops;
      agent.destroy();
      if (state.error) throw state.error;
    },
  };
}
