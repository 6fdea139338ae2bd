// The resolvers of the running service over HTTPS and WebSocket with the npm
// graphql-ws client: CAD set up from nothing, a dispatch file synced live,
// the recordings page paged, filtered and sorted, syncs on request, the XML
// template, the connection file and the certificate. Started by
// tests/website/service_pages.sh with tests/resolvers/wire_setup.sh (a
// PostgreSQL of its own, the simulated Stavelin server, nats-server).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { createClient } from 'graphql-ws';
import { socketClass, waitFor } from './harness.mjs';

const work = process.env.OLVARIS_WIRE_WORK;
const skip = work ? false : 'needs the service (ctest -R resolvers_wire_e2e)';
const cadDir = `${work}/cad`;
const template = `${work}/data/xml_template.xml`;
// A loaded machine may take this long for a sync or a page.
const LIMIT = 60_000;

let client;
before(() => {
  if (skip) return;
  client = createClient({
    url: `wss://localhost:${process.env.OLVARIS_SERVICE_PORT}/api/graphql`,
    webSocketImpl: socketClass({ token: 'wire-admin' }),
    retryAttempts: 0,
  });
});
after(() => client?.dispose());

// A subscription's events as they come, and how it ended.
class Stream {
  constructor(query, variables) {
    this.events = [];
    this.ended = null;
    this.taken = 0;
    client.subscribe(
      { query, variables },
      {
        next: (v) => this.events.push({ at: Date.now(), value: v }),
        error: (e) => (this.ended = { error: e }),
        complete: () => (this.ended = { complete: true }),
      },
    );
  }

  // The next event not yet taken.
  async next(what) {
    await waitFor(what, () => this.events.length > this.taken || this.ended, LIMIT);
    if (this.events.length <= this.taken) throw new Error(`${what}: the stream ended: ${JSON.stringify(this.ended)}`);
    return this.events[this.taken++];
  }

  // Takes what came until the stream was quiet for `ms`: the last event, or
  // null when none came.
  async lastWhenQuiet(ms) {
    for (let seen = -1; seen !== this.events.length; ) {
      seen = this.events.length;
      await new Promise((resolve) => setTimeout(resolve, ms));
    }
    if (this.events.length <= this.taken) return null;
    this.taken = this.events.length;
    return this.events[this.taken - 1];
  }

  async end(what) {
    await waitFor(what, () => this.ended, LIMIT);
    return this.ended;
  }
}

async function run(query, variables) {
  const s = new Stream(query, variables);
  const { value } = await s.next(query);
  await s.end(`${query} to complete`);
  return value;
}

// "code | message | path" of each error.
const errors = (r) =>
  (r.errors ?? []).map((e) => `${e.extensions?.code ?? ''} | ${e.message} | ${(e.path ?? []).join('.')}`);

function sql(statement) {
  return execFileSync(
    'psql',
    ['-qAt', '-h', process.env.OLVARIS_TEST_PG_HOST, '-p', process.env.OLVARIS_TEST_PG_PORT, '-U',
      process.env.OLVARIS_TEST_PG_USER, '-d', 'quembra_olvaris_cad', '-c', statement],
    { env: { ...process.env, PGPASSWORD: process.env.OLVARIS_TEST_PG_PASSWORD }, encoding: 'utf8' },
  ).trim();
}

// The whole file replaced at once, as a CAD system's export does.
function drop(content) {
  mkdirSync(`${work}/staging`, { recursive: true });
  writeFileSync(`${work}/staging/dispatch.csv`, content);
  renameSync(`${work}/staging/dispatch.csv`, `${cadDir}/dispatch.csv`);
}

const serviceLog = () => readFileSync(process.env.OLVARIS_SERVICE_LOG, 'utf8');
const reloads = () => (readFileSync(process.env.OLVARIS_SIM_LOG, 'utf8').match(/reloaded scenario/g) ?? []).length;
async function scenario(change) {
  const s = JSON.parse(readFileSync(process.env.OLVARIS_SIM_SCENARIO, 'utf8'));
  change(s);
  const before = reloads();
  writeFileSync(process.env.OLVARIS_SIM_SCENARIO, JSON.stringify(s));
  process.kill(Number(process.env.OLVARIS_SIM_PID), 'SIGHUP');
  await waitFor('the scenario reload', () => reloads() > before, LIMIT);
}

const header = 'Officer,Case,Dispatch,Category,Dispatched,Cleared,Street\n';
// Ann's events 101-103 and Bob's 201-202 fall into these windows; Cleo has no camera.
const rows = [
  'Ann,C-1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T08:30:00Z,Harbour Road',
  'Bob,C-2,D2,Assault,2026-01-10T10:30:00+02:00,2026-01-10T11:00:00+02:00,Mill Lane',
  'Ann,,D3,Assault,2026-01-10T09:00:00Z,2026-01-10T09:30:00Z,Old Mill Lane',
  'Cleo,C-4,D4,Theft,2026-01-10T09:00:00Z,2026-01-10T10:00:00Z,Mill Lane',
  'Ann,C-5,D5,Burglary,2026-01-10T10:00:00Z,2026-01-10T10:30:00Z,Quay Street',
  'Bob,C-6,D6,Theft,2026-01-10T11:30:00Z,2026-01-10T12:00:00Z,Harbour Road',
].join('\n');

const settings = (path) => ({
  isEnabled: true, path, fileName: 'dispatch.csv', csvDelimiter: ',', userName: '', password: '',
  isNetworkDrive: false, fileFormat: 'csv',
  cadMappings: {
    officerNameColumn: 'Officer', dispatchIdColumn: 'Dispatch', categoryColumn: 'Category',
    dispatchTimeColumn: 'Dispatched', clearanceTimeColumn: 'Cleared', caseNumberColumn: 'Case',
  },
});
const setCadConfig = 'mutation($c: UpdateCadConfig!) { setCadConfig(config: $c) { config { isEnabled path } isRunning } }';
const recordingsQuery = `subscription($s: Int!, $t: Int!, $f: CadRecordingsFilter!) {
  cadRecordings(skip: $s, take: $t, filter: $f) {
    sync { syncId lastFileUpdate }
    cadData { officers totalCount recordings { identifier eventId dispatchId officer category caseNumber cameraId
      dispatchTime clearanceTime eventStartTime eventEndTime categorizedAt metaData } } } }`;
const recordings = (skip, take, filter = {}) =>
  new Stream(recordingsQuery, { s: skip, t: take, f: { dateFilter: {}, sortFilter: {}, officerNames: [], ...filter } });
const page = (event) => event.value.data.cadRecordings;
const order = (event) => page(event).cadData.recordings.map((r) => `${r.dispatchId}/${r.eventId}`);

test('CAD over the wire: set up, a live sync, the page filtered, syncs on request, a restart', { skip }, async () => {
  // Switched off: the streams and a sync on request are refused.
  const stopped = await run('subscription { syncStatus }');
  assert.deepEqual(errors(stopped), [' | cad integration not running | syncStatus']);
  assert.deepEqual(errors(await run('mutation { triggerSync { success } }')),
    ['NOT_RUNNING | cad integration not running | triggerSync']);
  // A finding of the settings check comes back coded, and nothing starts.
  const refused = await run(setCadConfig, { c: settings(`${work}/nowhere`) });
  assert.deepEqual(errors(refused),
    [`CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST | directory ${work}/nowhere does not exist | setCadConfig`]);
  assert.equal(refused.data, null);

  drop(header);
  const set = await run(setCadConfig, { c: settings(cadDir) });
  assert.deepEqual(set, { data: { setCadConfig: { config: { isEnabled: true, path: cadDir }, isRunning: true } } });
  await waitFor('the folder watched', () => serviceLog().includes(`started watching ${cadDir}`), LIMIT);

  const status = new Stream('subscription { syncStatus }');
  const live = recordings(0, 25);
  // The file standing at the start is synced at once; a header alone stores nothing.
  while ((await status.next('the start\'s sync')).value.data.syncStatus !== 'SUCCESS');
  let empty;
  do empty = await live.next('the page of the start\'s sync'); while (empty.value.data.cadRecordings === null);
  // That page may already show the start's sync record while the re-query
  // after its SUCCESS is still to come, which the next step would take for
  // the page of its own sync.
  empty = (await live.lastWhenQuiet(5000)) ?? empty;
  assert.equal(page(empty).cadData.totalCount, 0);
  const [statusBefore, liveBefore] = [status.events.length, live.events.length];

  drop(`${header}${rows}\n`);
  assert.equal((await status.next('PROCESSING')).value.data.syncStatus, 'PROCESSING');
  const success = await status.next('SUCCESS');
  assert.equal(success.value.data.syncStatus, 'SUCCESS');
  const first = await live.next('the page after the sync');
  assert.ok(first.at - success.at >= 1000, `the page came ${first.at - success.at} ms after SUCCESS, not 2 s`);
  assert.deepEqual(errors(first.value), []);
  const data = page(first);
  const syncId = Number(sql('SELECT max(id) FROM cad.sync'));
  assert.equal(data.sync.syncId, syncId);
  assert.deepEqual(data.cadData.officers, ['Ann', 'Bob']);
  assert.equal(data.cadData.totalCount, 5);
  // No sort is the dispatch time, latest first.
  assert.deepEqual(order(first), ['D6/202', 'D5/103', 'D3/102', 'D2/201', 'D1/101']);
  const d2 = data.cadData.recordings.find((r) => r.dispatchId === 'D2');
  const d2Row = sql("SELECT id FROM cad.dispatches WHERE dispatch_number = 'D2'");
  assert.deepEqual({ ...d2, metaData: JSON.parse(d2.metaData).Street }, {
    identifier: `${d2Row}-201-Assault`, eventId: 201, dispatchId: 'D2', officer: 'Bob', category: 'Assault',
    caseNumber: 'C-2', cameraId: 'cam-bob', dispatchTime: '2026-01-10T08:30:00Z',
    clearanceTime: '2026-01-10T09:00:00Z', eventStartTime: '2026-01-10T08:40:00Z',
    eventEndTime: '2026-01-10T08:50:00Z', categorizedAt: data.sync.lastFileUpdate, metaData: 'Mill Lane',
  });
  // An empty cell is a case number present and empty, not a missing one.
  assert.equal(data.cadData.recordings.find((r) => r.dispatchId === 'D3').caseNumber, '');
  // Opened after the sync: the latest status at once.
  const late = new Stream('subscription { syncStatus }');
  assert.deepEqual((await late.next('the latest status')).value, { data: { syncStatus: 'SUCCESS' } });

  // Pages, filters and orders: a subscription each, its first page at once.
  const cases = [
    { name: 'second page', skip: 2, take: 2, filter: {}, rows: ['D3/102', 'D2/201'], total: 5 },
    { name: 'an officer', skip: 0, take: 25, filter: { officerNames: ['Bob'] }, rows: ['D6/202', 'D2/201'], total: 2 },
    { name: 'a time window', skip: 0, take: 25,
      filter: { dateFilter: { start: '2026-01-10T09:15:00Z', end: '2026-01-10T10:15:00Z' } },
      rows: ['D5/103', 'D3/102'], total: 2 },
    { name: 'free text in any letter case', skip: 0, take: 25, filter: { freeTextSearch: 'mILL lane' },
      rows: ['D3/102', 'D2/201'], total: 2 },
    { name: 'event start ascending', skip: 0, take: 25,
      filter: { sortFilter: { columnId: 'eventStartTime', direction: 'ascending' } },
      rows: ['D1/101', 'D2/201', 'D3/102', 'D5/103', 'D6/202'], total: 5 },
    { name: 'category ascending, first three', skip: 0, take: 3,
      filter: { sortFilter: { columnId: 'category', direction: 'ascending' } },
      rows: ['D3/102', 'D2/201', 'D5/103'], total: 5 },
    { name: 'officer and text and window together', skip: 0, take: 25,
      filter: { officerNames: ['Ann', 'Cleo'], freeTextSearch: 'harbour', dateFilter: { end: '2026-01-10T08:00:00Z' } },
      rows: ['D1/101'], total: 1 },
  ];
  for (const c of cases) {
    const s = recordings(c.skip, c.take, c.filter);
    const e = await s.next(c.name);
    assert.deepEqual(errors(e.value), [], c.name);
    assert.deepEqual(order(e), c.rows, c.name);
    assert.equal(page(e).cadData.totalCount, c.total, c.name);
  }

  // A negative skip fails that subscription alone: the others go on, and no
  // FAIL reaches the status stream (its next events are the sync's below).
  const negative = recordings(-1, 25);
  assert.deepEqual(errors((await negative.next('the refusal')).value), [' | skip must not be negative | cadRecordings']);
  assert.deepEqual(await negative.end('the refused stream to end'), { complete: true });

  // A sync on request; while it runs (the server holds the recordings
  // lookup back for a while), another is refused.
  await scenario((s) => (s.faults = { 'RecordedEventFacade/GetRecordedEvents': { delayMs: 4000, times: 1 } }));
  assert.deepEqual(await run('mutation { triggerSync { success } }'), { data: { triggerSync: { success: true } } });
  assert.equal((await status.next('PROCESSING on request')).value.data.syncStatus, 'PROCESSING');
  assert.deepEqual(errors(await run('mutation { triggerSync { success } }')),
    ['SYNC_ALREADY_RUNNING | trigger sync already running | triggerSync']);
  const again = await status.next('SUCCESS on request');
  assert.equal(again.value.data.syncStatus, 'SUCCESS');
  const second = await live.next('the page after the requested sync');
  assert.ok(second.at - again.at >= 1000, `the page came ${second.at - again.at} ms after SUCCESS`);
  assert.equal(page(second).sync.syncId, Number(sql('SELECT max(id) FROM cad.sync')));
  assert.notEqual(page(second).sync.syncId, syncId);
  assert.deepEqual(order(second), order(first));

  // Switching on again restarts the integration: both open streams complete.
  assert.deepEqual(await run('mutation { setCadEnabled(enabled: true) { isEnabled } }'),
    { data: { setCadEnabled: { isEnabled: true } } });
  assert.deepEqual(await status.end('the status stream to complete'), { complete: true });
  assert.deepEqual(await live.end('the recordings stream to complete'), { complete: true });
  assert.deepEqual(await late.end('the late status stream to complete'), { complete: true });
  assert.deepEqual(late.events.map((e) => e.value.data.syncStatus), ['SUCCESS', 'PROCESSING', 'SUCCESS']);
  assert.equal(status.events.length - statusBefore, 4, 'PROCESSING, SUCCESS, PROCESSING, SUCCESS: no FAIL');
  assert.equal(live.events.length - liveBefore, 2);
  assert.deepEqual((await run('{ cadConfig { isRunning } }')).data, { cadConfig: { isRunning: true } });
});

test('the XML template: written, then its elements listed', { skip }, async () => {
  const write = 'mutation($c: String!) { writeXmlTemplateFile(content: $c) { success } }';
  const elements = '{ xmlElements { elements { id name path parentId } } }';
  assert.deepEqual(errors(await run(elements)),
    [`CONFIG_CAD_XML_TEMPLATE_FILE_DOES_NOT_EXIST | failed to open file ${template} | xmlElements`]);
  const invalid = [`CONFIG_CAD_XML_TEMPLATE_INVALID_FILE | Invalid file ${template} | xmlElements`];
  const cases = [
    { name: 'repeats, prefixes and a new child of a repeat',
      content: "<c:Calls xmlns:c='urn:x'><c:Call><Officer/></c:Call><c:Call><Officer>x</Officer><Unit/></c:Call></c:Calls>",
      listed: ['Calls-1 Calls >Calls -', 'Call-2 Call Calls>Call Calls-1', 'Officer-3 Officer Calls>Call>Officer Call-2',
        'Unit-6 Unit Calls>Call>Unit Call-4'] },
    { name: 'several top-level elements after a UTF-8 declaration',
      content: '<?xml version="1.0" encoding="UTF-8"?>\n<A/><B><C>é</C></B>',
      listed: ['A-1 A >A -', 'B-2 B >B -', 'C-3 C B>C B-2'] },
    { name: 'an entity declaration',
      content: '<?xml version="1.0"?><!DOCTYPE R [<!ENTITY x SYSTEM "file:///etc/passwd">]><R>&x;</R>', errors: invalid },
    { name: 'a Latin-1 declaration', content: '<?xml version="1.0" encoding="ISO-8859-1"?><R/>', errors: invalid },
    { name: 'not well-formed', content: '<Calls><Call></Calls>', errors: invalid },
  ];
  for (const c of cases) {
    assert.deepEqual(await run(write, { c: c.content }), { data: { writeXmlTemplateFile: { success: true } } }, c.name);
    assert.equal(readFileSync(template, 'utf8'), c.content, c.name);
    assert.equal(statSync(template).mode & 0o777, 0o600, c.name);
    const r = await run(elements);
    if (c.errors) {
      assert.deepEqual(errors(r), c.errors, c.name);
      assert.equal(r.data, null, c.name);
    } else {
      assert.deepEqual(errors(r), [], c.name);
      assert.deepEqual(r.data.xmlElements.elements.map((e) => `${e.id} ${e.name} ${e.path} ${e.parentId ?? '-'}`),
        c.listed, c.name);
    }
  }
});

test('the connection file byte for byte, and the certificate of the simulator', { skip }, async () => {
  const pem = readFileSync(`${work}/cert.pem`);
  const r = await run('mutation($i: CreateConnectionInfo!) { createConnectionInfo(input: $i) { content } }',
    { i: { siteName: 'Dock & <Yard>', endExistingConnections: true } });
  assert.deepEqual(errors(r), []);
  const expected = `{
  "ApplicationName": "Quembra Stavelin",
  "ApplicationVersion": "24.2.0",
  "AuthenticationTokenUri": [
    "https://localhost:29204/IDP/connect/token"
  ],
  "BlobApiKey": "wire-blob-key-0123",
  "BlobApiUserName": "",
  "ConnectionFileVersion": "1.0",
  "ContainerType": "mkv",
  "ContentDestinationAsNTPServer": false,
  "FullStoreAndReadSupport": false,
  "HttpsCertificate": [
    "${pem.toString('base64')}"
  ],
  "PublicKey": null,
  "PublicKeyId": "",
  "SiteName": "Dock \\u0026 \\u003cYard\\u003e",
  "WantEncryption": false
}`;
  assert.equal(r.data.createConnectionInfo.content, expected);
  const asked = readFileSync(process.env.OLVARIS_SIM_JOURNAL, 'utf8').split('\n').filter(Boolean).map(JSON.parse)
    .filter((j) => j.subject === 'components.stavelinserver.olvaris.create-connection-info-requests.v1');
  assert.equal(asked.at(-1).json.endExistingConnections, true);

  const notAfter = new Date(new X509Certificate(pem).validTo).toISOString().replace('.000Z', 'Z');
  assert.deepEqual(await run('{ certificateExpiration systemInfo { name } hasExistingConnectionInfo }'), {
    data: { certificateExpiration: notAfter, systemInfo: { name: 'Wire & <Test> VMS' }, hasExistingConnectionInfo: false },
  });
  assert.ok(!serviceLog().includes('wire-blob-key-0123'), 'the key is never logged');
});
