// The connection-file and snapshot pages against the running service and the
// simulated Stavelin server, whose scenario each test sets. They run only
// with a simulator of their own (tests/website: website_file_pages).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heading, newContext, siteAndBrowser } from './harness.mjs';
import { until as pollUntil } from './until.mjs';

const owned = process.env.OLVARIS_SIM_OWNED === '1' && Boolean(process.env.OLVARIS_SIM_SCENARIO);
const skip = owned ? false : 'needs the service with a simulator of its own (ctest -R website_file_pages)';

const CREATE_SUBJECT = 'components.stavelinserver.olvaris.create-connection-info-requests.v1';
const HAS_SUBJECT = 'components.stavelinserver.olvaris.has-existing-connection-info-requests.v1';
// The simulator's connection info carries this blob API key.
const API_KEY = 'sim-blob-api-key';
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0xff, 0xd9]);

const web = siteAndBrowser({ when: () => owned });
let baseScenario;
let work;

before(() => {
  if (!owned) return;
  baseScenario = JSON.parse(readFileSync(process.env.OLVARIS_SIM_SCENARIO, 'utf8'));
  work = mkdtempSync(join(tmpdir(), 'olvaris-file-pages-'));
});

after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

const reloads = () => (readFileSync(process.env.OLVARIS_SIM_LOG, 'utf8').match(/reloaded scenario/g) ?? []).length;

// Generous: a loaded machine can take half a minute to draw a page.
const until = (what, test) => pollUntil(what, test, 60_000);

/** The base scenario with `extra` over it, in force once the simulator says it reloaded. */
async function scenario(extra = {}) {
  const before = reloads();
  writeFileSync(process.env.OLVARIS_SIM_SCENARIO, JSON.stringify({ ...baseScenario, ...extra }));
  process.kill(Number(process.env.OLVARIS_SIM_PID), 'SIGHUP');
  await until('the scenario reload', () => reloads() > before);
}

function journal() {
  const text = existsSync(process.env.OLVARIS_SIM_JOURNAL) ? readFileSync(process.env.OLVARIS_SIM_JOURNAL, 'utf8') : '';
  return text
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

const natsRequests = (subject) => journal().filter((e) => e.kind === 'nats' && e.subject === subject);
const apiCalls = (facadeMethod) => journal().filter((e) => `${e.facade}/${e.apiMethod}` === facadeMethod);

/** "YYYY-MM-DDTHH:MM:SSZ", `days` from now. */
function daysFromNow(days) {
  return new Date(Date.now() + days * 86_400_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

/** A page with its GraphQL traffic, console and object URLs recorded. */
async function open(path, { locale = 'en-US', intercept } = {}) {
  const context = await newContext(web.browser, { locale, acceptDownloads: true });
  await context.addInitScript(() => {
    const made = [];
    const revoked = [];
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (obj) => {
      const url = create(obj);
      made.push({ url, type: obj.type, size: obj.size });
      return url;
    };
    URL.revokeObjectURL = (url) => {
      revoked.push(url);
      revoke(url);
    };
    window.__objectUrls = { made, revoked };
  });
  const page = await context.newPage();
  page.setDefaultTimeout(60_000);
  const operations = [];
  const console = [];
  const urls = [];
  page.on('console', (m) => console.push(m.text()));
  page.on('pageerror', (e) => console.push(String(e)));
  page.on('request', (r) => {
    urls.push(r.url());
    if (!r.url().endsWith('/api/graphql') || r.method() !== 'POST') return;
    const body = r.postDataJSON();
    const entry = { name: body.operationName, variables: body.variables, response: null };
    operations.push(entry);
    r.response()
      .then((res) => res?.json())
      .then((json) => (entry.response = json ?? null))
      .catch(() => {});
  });
  if (intercept) await page.route('**/api/graphql', intercept);
  await page.goto(web.site.url + path);
  await heading(page);
  return { context, page, operations, console, urls };
}

const sent = (operations, name) => operations.filter((o) => o.name === name);

describe('connection-file page', { skip }, () => {
  const banner = (page) => page.getByRole('alert').filter({ hasNotText: /exported|failed/ });

  it('warns ten days before the certificate expires, and "Renew certificate" opens the certificates here', async () => {
    await scenario({ nats: { certificateNotAfter: daysFromNow(10) } });
    const { context, page } = await open('/connection-file');
    const bar = banner(page);
    await bar.getByText('The Quembra stavelin server certificate is about to expire.', { exact: false }).waitFor();
    // Where the button sends the window, seen before the browser gives up on the scheme.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Page.enable');
    const navigation = new Promise((ok) => cdp.on('Page.frameRequestedNavigation', ok));
    await bar.getByRole('button', { name: 'Renew certificate' }).click();
    const nav = await navigation;
    assert.equal(nav.url, 'quemstav://open?mode=configuration&page=Certificates');
    assert.equal(nav.disposition, 'currentTab');
    await context.close();
  });

  it('shows the expired error with the button, and nothing for a certificate valid for long', async () => {
    await scenario({ nats: { certificateNotAfter: daysFromNow(-1) } });
    let { context, page } = await open('/connection-file');
    await banner(page).getByText('The Quembra stavelin server certificate has expired.', { exact: false }).waitFor();
    await banner(page).getByRole('button', { name: 'Renew certificate' }).waitFor();
    await context.close();

    await scenario({ nats: { certificateNotAfter: daysFromNow(90) } });
    let operations;
    ({ context, page, operations } = await open('/connection-file'));
    await until('the certificate answer', () => sent(operations, 'getCertificateExpiration')[0]?.response);
    assert.ok(sent(operations, 'getCertificateExpiration')[0].response.data.certificateExpiration);
    await page.getByRole('button', { name: 'Export' }).waitFor();
    assert.equal(await banner(page).count(), 0);
    await context.close();
  });

  it('asks to check the certificate, without a button, when the service cannot tell or the query fails', async () => {
    // The simulator's connection info holds no certificate by default.
    await scenario();
    for (const intercept of [
      undefined,
      (route) =>
        route.request().postDataJSON().operationName === 'getCertificateExpiration' ? route.abort() : route.continue(),
    ]) {
      const { context, page } = await open('/connection-file', { intercept });
      await banner(page).getByText('Before you export the connection file', { exact: false }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Renew certificate' }).count(), 0);
      await context.close();
    }
  });

  it('exports the first file ending connections, saves exactly what the service made, and then offers the box', async () => {
    await scenario();
    const { context, page, operations, console, urls } = await open('/connection-file');
    const name = page.getByRole('textbox', { name: 'System name' });
    await until('the system name', async () => (await name.inputValue()) === 'Web Test VMS');
    const box = page.getByRole('checkbox', { name: 'End existing connections' });
    await until('the connections answer', () => sent(operations, 'hasExistingConnectionInfo')[0]?.response);
    // The certificate query asks the Stavelin server for connection info too.
    await until('the certificate answer', () => sent(operations, 'getCertificateExpiration')[0]?.response);
    assert.equal(await box.isDisabled(), true);

    const natsBefore = natsRequests(CREATE_SUBJECT).length;
    let download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export' }).click();
    download = await download;
    assert.equal(await page.getByRole('dialog').count(), 0, 'no dialog without connections');
    await page.getByText('Connection file exported').waitFor();

    const create = sent(operations, 'createConnectionInfo');
    assert.equal(create.length, 1);
    assert.deepEqual(create[0].variables, { input: { siteName: 'Web Test VMS', endExistingConnections: true } });
    await until('the export answer', () => create[0].response);
    const content = create[0].response.data.createConnectionInfo.content;
    assert.equal(download.suggestedFilename(), 'config.json');
    assert.deepEqual(readFileSync(await download.path()), Buffer.from(content, 'utf8'));
    assert.equal(JSON.parse(content).BlobApiKey, API_KEY);
    assert.equal(JSON.parse(content).SiteName, 'Web Test VMS');
    // The Stavelin server was asked to end connections.
    const nats = natsRequests(CREATE_SUBJECT).slice(natsBefore);
    assert.equal(nats.length, 1);
    assert.equal(nats[0].json.endExistingConnections, true);

    // A JSON Blob behind an object URL that is let go.
    const objectUrls = await page.evaluate(() => window.__objectUrls);
    assert.equal(objectUrls.made.length, 1);
    assert.equal(objectUrls.made[0].type, 'application/json');
    assert.equal(objectUrls.made[0].size, Buffer.byteLength(content));
    await until('the object URL revoked', async () =>
      (await page.evaluate(() => window.__objectUrls.revoked)).includes(objectUrls.made[0].url),
    );

    // Connections exist now: the box can be ticked, and unticked no dialog and false.
    assert.equal(await box.isDisabled(), false);
    assert.equal(await box.isChecked(), false);
    download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export' }).click();
    await download;
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(sent(operations, 'createConnectionInfo')[1].variables.input.endExistingConnections, false);

    // The key went only to the download.
    const kept = await page.evaluate(() =>
      JSON.stringify([{ ...window.localStorage }, { ...window.sessionStorage }, document.cookie, window.location.href]),
    );
    assert.equal(kept.includes(API_KEY), false, 'storage');
    assert.equal(console.some((c) => c.includes(API_KEY)), false, 'console');
    assert.equal(urls.some((u) => u.includes(API_KEY)) || page.url().includes(API_KEY), false, 'URL');
    await context.close();
  });

  it('asks before ending existing connections, and Cancel sends nothing', async () => {
    await scenario({
      nats: { replies: { [HAS_SUBJECT]: { exists: true, replyStatus: { statusCode: 0, statusMessage: '' } } } },
    });
    const { context, page, operations } = await open('/connection-file');
    const box = page.getByRole('checkbox', { name: 'End existing connections' });
    await until('the box enabled', async () => !(await box.isDisabled()));
    await box.check();

    const dialog = page.getByRole('alertdialog', { name: 'Export connection file' });
    await page.getByRole('button', { name: 'Export' }).click();
    await dialog.getByText('This will end all existing connections', { exact: false }).waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(sent(operations, 'createConnectionInfo').length, 0);

    await page.getByRole('button', { name: 'Export' }).click();
    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: 'Export' }).click();
    await download;
    await dialog.waitFor({ state: 'hidden' });
    await page.getByText('Connection file exported').waitFor();
    assert.deepEqual(sent(operations, 'createConnectionInfo')[0].variables.input, {
      siteName: 'Web Test VMS',
      endExistingConnections: true,
    });
    await context.close();
  });

  it('ends no connections unasked when the service cannot say whether any exist', async () => {
    await scenario({ nats: { faults: { [HAS_SUBJECT]: { raw: 'not json' } } } });
    const { context, page, operations } = await open('/connection-file');
    const box = page.getByRole('checkbox', { name: 'End existing connections' });
    await until('the box enabled', async () => !(await box.isDisabled()));
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export' }).click();
    await download;
    assert.equal(sent(operations, 'createConnectionInfo')[0].variables.input.endExistingConnections, false);
    await context.close();
  });

  it('keeps "Export" off for a blank name, sends the name trimmed, and says when the export failed', async () => {
    await scenario({ nats: { faults: { [CREATE_SUBJECT]: { raw: 'not json' } } } });
    const { context, page, operations } = await open('/connection-file');
    const name = page.getByRole('textbox', { name: 'System name' });
    await until('the system name', async () => (await name.inputValue()) === 'Web Test VMS');
    const exportButton = page.getByRole('button', { name: 'Export' });
    await name.fill('   ');
    assert.equal(await exportButton.isDisabled(), true);
    await name.fill('  North & <South>  ');
    assert.equal(await exportButton.isDisabled(), false);
    await exportButton.click();
    await page.getByText('Export failed').waitFor();
    assert.equal(sent(operations, 'createConnectionInfo')[0].variables.input.siteName, 'North & <South>');
    await context.close();
  });
});

describe('snapshots page', { skip }, () => {
  const input = (page, label = 'Storage location') => page.getByRole('textbox', { name: label });
  const exportSwitch = (page, label = 'Snapshot export') => page.getByRole('switch', { name: label });
  const pageError = (page) => page.getByRole('alert');

  it('checks the folder on "Apply", and turns the switch on only for the applied folder', async () => {
    await scenario();
    const folder = join(work, 'applied');
    const file = join(work, 'a-file.txt');
    writeFileSync(file, 'x');
    rmSync(folder, { recursive: true, force: true });
    const { context, page } = await open('/snapshots');
    const apply = page.getByRole('button', { name: 'Apply' });
    assert.equal(await apply.isDisabled(), true, 'nothing typed');
    assert.equal(await exportSwitch(page).isDisabled(), true, 'no folder applied');

    await input(page).fill(folder);
    await apply.click();
    await page.getByText('Cannot find the storage location').waitFor();
    await input(page).press('End');
    await input(page).pressSequentially('/');
    await page.getByText('Cannot find the storage location').waitFor({ state: 'hidden' });

    await input(page).fill(file);
    await apply.click();
    await page.getByText('Storage location is not a folder').waitFor();

    mkdirSync(folder);
    // Leading blanks are dropped as they are typed.
    await input(page).fill('');
    await input(page).pressSequentially(`  ${folder}`);
    assert.equal(await input(page).inputValue(), folder);
    assert.equal(await exportSwitch(page).isDisabled(), true, 'typed, not applied');
    await apply.click();
    await page.getByText('Storage location applied').waitFor();
    assert.equal(await exportSwitch(page).isDisabled(), false);
    assert.equal(await pageError(page).count(), 0);

    // Another folder typed: on is out of reach again until it is applied.
    await input(page).pressSequentially('x');
    assert.equal(await exportSwitch(page).isDisabled(), true);
    await context.close();

    // The service kept the folder.
    const again = await open('/snapshots');
    await until('the stored folder', async () => (await input(again.page).inputValue()) === folder);
    assert.equal(await exportSwitch(again.page).isDisabled(), false);
    await again.context.close();
  });

  it('with the export on, a bookmark becomes a JPEG in the applied folder within one poll', async () => {
    const folder = join(work, 'export');
    mkdirSync(folder, { recursive: true });
    // The bookmark is there before the export starts; its first poll runs at once.
    await scenario({
      defaultSnapshotImage: JPEG.toString('base64'),
      bookmarks: [
        {
          eventId: 'bm-1',
          creationTime: '2026-01-27T10:00:00Z',
          startTime: '2026-01-27T10:00:00Z',
          cameraId: 'cam-1',
          userName: 'Ann',
        },
      ],
    });
    const { context, page, operations } = await open('/snapshots');
    await input(page).fill(folder);
    await page.getByRole('button', { name: 'Apply' }).click();
    await page.getByText('Storage location applied').waitFor();
    const polls = apiCalls('EventSubscriptionFacade/GetEvents').length;
    await exportSwitch(page).click();
    await until('the switch on', () => exportSwitch(page).isChecked());
    assert.deepEqual(sent(operations, 'setSnapshotsEnabled')[0].variables, { isEnabled: true });

    const files = await until('the snapshot file', () => {
      const names = readdirSync(folder).filter((n) => n.endsWith('.jpg'));
      return names.length ? names : null;
    });
    assert.equal(files.length, 1);
    assert.match(files[0], /^2026-01-2[67]_\d\d-\d\d-\d\d_Ann\.jpg$/);
    assert.deepEqual(readFileSync(join(folder, files[0])), JPEG);
    // The first poll after the switch fetched the snapshot, before any second poll.
    const firstPoll = apiCalls('EventSubscriptionFacade/GetEvents')[polls];
    const secondPoll = apiCalls('EventSubscriptionFacade/GetEvents')[polls + 1];
    const fetched = apiCalls('RecordingSnapshotFacade/GetSnapshots').find((e) => e.seq > firstPoll.seq);
    assert.ok(fetched, 'a snapshot request');
    assert.ok(!secondPoll || fetched.seq < secondPoll.seq, 'within one poll');

    // Off again.
    await exportSwitch(page).click();
    await until('the switch off', async () => !(await exportSwitch(page).isChecked()));
    await context.close();
  });

  it('says "Could not toggle snapshot export" when the service has no folder any more', async () => {
    await scenario();
    const folder = join(work, 'cleared');
    mkdirSync(folder, { recursive: true });
    const { context, page } = await open('/snapshots');
    await input(page).fill(folder);
    await page.getByRole('button', { name: 'Apply' }).click();
    await page.getByText('Storage location applied').waitFor();
    // The settings are reset behind the page's back.
    const reset = await context.request.post(web.site.url + '/snapshots-clear-config');
    assert.equal(reset.status(), 200);

    await exportSwitch(page).click();
    await pageError(page).getByText('Could not toggle snapshot export').waitFor();
    assert.equal(await exportSwitch(page).isChecked(), false);
    await context.close();
  });

  it('speaks Spanish to a Spanish browser', async () => {
    await scenario();
    const { context, page } = await open('/snapshots', { locale: 'es-ES' });
    assert.equal(await heading(page), 'Instantáneas.');
    await page
      .getByText('Exporta automáticamente instantáneas de los marcadores de olvaris a una carpeta definida.')
      .waitFor();
    await input(page, 'Ubicación de almacenamiento').fill(join(work, 'nowhere'));
    await page.getByRole('button', { name: 'Aplicar' }).click();
    await page.getByText('No se encuentra la ubicación de almacenamiento').waitFor();
    await exportSwitch(page, 'Exportación de instantáneas').waitFor();
    await context.close();
  });
});
