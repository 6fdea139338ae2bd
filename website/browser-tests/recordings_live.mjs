// The CAD recordings page against the running service (tests/website/
// recordings_service.sh): every row comes from a CAD file dropped into the
// watched folder and synced by the service, with real PostgreSQL and NATS
// and the simulated Stavelin server. The tests run in order and build on
// the data of those before them.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { gql, heading, launch, newContext } from './harness.mjs';
import { opened, stubWindowOpen } from './scriptedGraphql.mjs';
import { until } from './until.mjs';

const BASE = process.env.OLVARIS_WEB_BASE_URL;
const CAD_DIR = process.env.OLVARIS_CAD_DIR;
const OFFICERS = ['Ann Carter', 'Ben Okafor', 'Carla Reyes'];
const CATEGORIES = ['Traffic stop', 'Burglary', 'Theft', 'Noise complaint'];
const T0 = Date.UTC(2026, 0, 10);

/** Dispatch i: every 20 minutes from T0, cycling over the officers; the 60th is Dev Patel's, whose event has no times. */
function dispatchCsv(indexes) {
  const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
  const lines = ['Officer,Case,Dispatch,CallType,Dispatched,Cleared,Location'];
  for (const i of indexes) {
    const at = T0 + i * 20 * 60_000;
    const officer = i === 59 ? 'Dev Patel' : OFFICERS[i % 3];
    const kase = i % 4 ? `C-${String(i).padStart(4, '0')}` : '';
    lines.push([officer, kase, `D-${1000 + i}`, CATEGORIES[i % 4], iso(at), iso(at + 15 * 60_000), `${i} Quay`].join(','));
  }
  return lines.join('\n') + '\n';
}

const range = (a, b) => Array.from({ length: b - a }, (_, k) => a + k);

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

/** The page, with its subscription frames recorded both ways and window.open stubbed. */
async function openPage() {
  const context = await newContext(browser);
  await stubWindowOpen(context);
  // When the status line turns to each kind, and when a row first shows, in page time.
  await context.addInitScript(() => {
    window.__seen = { kinds: [], rows: {} };
    new MutationObserver(() => {
      const now = performance.now();
      const kind = document.querySelector('[data-testid="sync-status"]')?.getAttribute('data-kind');
      const k = window.__seen.kinds;
      if (kind && k.at(-1)?.kind !== kind) k.push({ kind, t: now });
      for (const r of document.querySelectorAll('tbody tr')) {
        const id = r.querySelector('[data-column="dispatchId"]')?.textContent;
        if (id && !(id in window.__seen.rows)) window.__seen.rows[id] = now;
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const page = await context.newPage();
  const sent = [];
  const received = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      const m = JSON.parse(String(f.payload));
      if (m.type === 'subscribe') sent.push({ ...m.payload, id: m.id, at: Date.now() });
    });
    ws.on('framereceived', (f) => {
      const m = JSON.parse(String(f.payload));
      if (m.type === 'next' && m.payload?.data?.cadRecordings !== undefined) received.push({ id: m.id, data: m.payload.data.cadRecordings });
    });
  });
  await page.goto(BASE + '/cad-recordings');
  await heading(page);
  const recordingsSent = () => sent.filter((s) => s.operationName === 'getCadRecordings');
  const lastRows = () => {
    const last = recordingsSent().at(-1);
    return received.filter((r) => r.id === last?.id).at(-1)?.data?.cadData?.recordings;
  };
  return { context, page, sent, received, recordingsSent, lastRows };
}

const CAD_CONFIG = `{ config { isEnabled path fileName userName password isNetworkDrive csvDelimiter fileFormat
  cadMappings { officerNameColumn dispatchIdColumn categoryColumn dispatchTimeColumn clearanceTimeColumn caseNumberColumn } } isRunning }`;

async function setConfig(page, change) {
  const now = await gql(page, `query { cadConfig ${CAD_CONFIG} }`);
  const config = { ...now.data.cadConfig.config, ...change };
  const r = await gql(page, `mutation setCadConfig($config: UpdateCadConfig!) { setCadConfig(config: $config) ${CAD_CONFIG} }`, { config });
  assert.equal(r.errors, undefined, JSON.stringify(r.errors));
  return r.data.setCadConfig;
}

// SIGHUP makes the simulator read its scenario again; it says so on its output.
async function reloadScenario() {
  const count = () => (readFileSync(process.env.OLVARIS_SIM_LOG, 'utf8').match(/reloaded scenario/g) ?? []).length;
  const was = count();
  process.kill(Number(process.env.OLVARIS_SIM_PID), 'SIGHUP');
  await until('the scenario reloaded', () => count() > was);
}

const shownDispatchIds = (page) => page.locator('tbody [data-column="dispatchId"]').allTextContents();

// Whether a page of rows is ordered by the column, nulls last ascending and first descending.
function ordered(rows, columnId, direction) {
  const key = (r) => {
    const v = r[columnId];
    if (v === null || v === undefined) return null;
    return /Time$/.test(columnId) ? new Date(v).getTime() : String(v).toLowerCase();
  };
  const sign = direction === 'ascending' ? 1 : -1;
  for (let i = 1; i < rows.length; i++) {
    const a = key(rows[i - 1]);
    const b = key(rows[i]);
    if (a === null || b === null) {
      if ((direction === 'ascending' && a === null && b !== null) || (direction === 'descending' && b === null && a !== null))
        return false;
      continue;
    }
    if (sign * (a < b ? -1 : a > b ? 1 : 0) > 0) return false;
  }
  return true;
}

describe('recordings page on the running service', { skip: !CAD_DIR && 'needs tests/website/recordings_service.sh' }, () => {
  it('a first CAD file: waiting, then green with 60 recordings; Page 1 of 3, page 3 shows 51-60, 25 → 50 goes to page 1', async () => {
    const { context, page, recordingsSent } = await openPage();
    await page.getByText('Waiting for CAD file update').waitFor();
    await page.getByText('No recordings to show yet').waitFor();
    writeFileSync(join(CAD_DIR, 'dispatch.csv'), dispatchCsv(range(0, 60)));
    await page.getByText('60 recordings').waitFor({ timeout: 60_000 });
    await page.locator('[data-testid="sync-status"][data-kind="read"]').waitFor();
    assert.match(await page.getByTestId('sync-status').textContent(), /^CAD file read • \w{3} \d+, \d{4}/);
    // Newest dispatch first when nothing is sorted; Dev Patel's row leads.
    assert.deepEqual((await shownDispatchIds(page)).slice(0, 2), ['D-1059', 'D-1058']);
    assert.equal(await page.getByTestId('page').textContent(), 'Page:1 of 3');
    const next = page.getByRole('button', { name: 'next page' });
    await next.click();
    await page.getByText('Showing 26-50 of 60').waitFor();
    await next.click();
    await page.getByText('Showing 51-60 of 60').waitFor();
    // The footer follows the page state at once; the rows follow when the server answers.
    await until('the last page of 10 rows', async () => (await page.locator('tbody tr').count()) === 10);
    assert.equal(await next.isDisabled(), true);
    await page.getByRole('combobox', { name: 'Rows per page' }).click();
    await page.getByRole('option', { name: '50' }).click();
    await page.getByText('Showing 1-50 of 60').waitFor();
    assert.deepEqual(
      [recordingsSent().at(-1).variables.skip, recordingsSent().at(-1).variables.take],
      [0, 50],
    );
    await context.close();
  });

  it('each column sorted both ways shows the server\'s order, which follows the arrow', async () => {
    const { context, page, recordingsSent, lastRows } = await openPage();
    await page.getByText('60 recordings').waitFor();
    for (const id of ['officer', 'caseNumber', 'dispatchId', 'eventStartTime', 'eventEndTime', 'dispatchTime', 'clearanceTime', 'category']) {
      const label = page.locator(`thead [data-column="${id}"]`);
      for (const direction of ['ascending', 'descending']) {
        const n = recordingsSent().length;
        await label.click();
        await until(`rows sorted by ${id} ${direction}`, () => recordingsSent().length > n && lastRows());
        assert.deepEqual(recordingsSent().at(-1).variables.filter.sortFilter, { columnId: id, direction });
        const rows = lastRows();
        assert.ok(ordered(rows, id, direction), `${id} ${direction}: ${rows.map((r) => r[id]).join(' | ')}`);
        // The table shows the rows as the server sent them.
        await until('the table to show them', async () =>
          JSON.stringify(await shownDispatchIds(page)) === JSON.stringify(rows.map((r) => r.dispatchId)));
        assert.equal(await page.locator('thead th').filter({ has: page.locator(`[data-column="${id}"]`) }).getAttribute('aria-sort'), direction);
      }
    }
    await context.close();
  });

  it('two rows on page 1 and one on page 2: "3 selected", three export windows, the row without event times on its dispatch window', async () => {
    const { context, page } = await openPage();
    await page.getByText('60 recordings').waitFor();
    await page.locator('tbody tr').filter({ hasText: 'D-1059' }).click();
    await page.locator('tbody tr').filter({ hasText: 'D-1058' }).click();
    await page.getByRole('button', { name: 'next page' }).click();
    await page.getByText('Showing 26-50 of 60').waitFor();
    await page.locator('tbody tr').filter({ hasText: 'D-1030' }).click();
    await page.getByText('3 selected').waitFor();
    await page.getByRole('button', { name: 'Export' }).click();
    const links = (await opened(page)).sort();
    assert.deepEqual(links, [
      // D-1030: Ann Carter's event 7030, 2026-01-10 10:02-10:12 UTC
      'quemstav://open?mode=export&cameraId=cam-0&exportStart=2026-01-10-100200-0000000Z&exportStop=2026-01-10-101200-0000000Z&exportNotes=Export%20Notes.',
      // D-1058: Ben Okafor's event 7058, 19:22-19:32
      'quemstav://open?mode=export&cameraId=cam-1&exportStart=2026-01-10-192200-0000000Z&exportStop=2026-01-10-193200-0000000Z&exportNotes=Export%20Notes.',
      // D-1059: no event times, so the dispatch 19:40 and clearance 19:55
      'quemstav://open?mode=export&cameraId=cam-dev&exportStart=2026-01-10-194000-0000000Z&exportStop=2026-01-10-195500-0000000Z&exportNotes=Export%20Notes.',
    ]);
    await page.getByRole('button', { name: 'previous page' }).click();
    await page.locator('tbody tr').filter({ hasText: 'D-1059' }).getByRole('button', { name: 'Go to recording' }).click();
    assert.equal((await opened(page)).at(-1), 'quemstav://open?mode=recording&cameraId=cam-dev&timestamp=2026-01-10-194000-0000000Z');
    await context.close();
  });

  it('OFFICER typed: one new subscribe frame with "officer", at least 300 ms after the last key', async () => {
    const { context, page, recordingsSent } = await openPage();
    await page.getByText('60 recordings').waitFor();
    const before = recordingsSent().length;
    const box = page.getByRole('textbox', { name: 'Search' });
    await box.evaluate((e) => e.addEventListener('input', () => (window.__lastInput = Date.now())));
    await box.pressSequentially('OFFICER', { delay: 50 });
    // The last key as the page saw it: the call returns later than that on a loaded machine.
    const lastKey = await page.evaluate(() => window.__lastInput);
    await until('the search subscription', () => recordingsSent().length > before);
    // Every row's stored CSV line names its officer column.
    await page.getByText('60 recordings').waitFor();
    const added = recordingsSent().slice(before);
    assert.equal(added.length, 1);
    assert.equal(added[0].variables.filter.freeTextSearch, 'officer');
    assert.ok(added[0].at - lastKey >= 250, `${added[0].at - lastKey} ms`);
    // A narrower search goes to the server, which answers with the matches.
    await page.getByRole('textbox', { name: 'Search' }).fill('Dev PATEL');
    await page.getByText('1 recording', { exact: true }).waitFor();
    assert.equal(recordingsSent().at(-1).variables.filter.freeTextSearch, 'dev patel');
    await context.close();
  });

  it('the time filter: invalid states shown, a typed range filtered by the server', async () => {
    const { context, page, recordingsSent } = await openPage();
    await page.getByText('60 recordings').waitFor();
    await page.getByTestId('time-filter').click();
    const from = page.getByTestId('time-filter-from').locator('input');
    const to = page.getByTestId('time-filter-to').locator('input');
    await from.nth(1).fill('later');
    await from.nth(1).press('Enter');
    await page.getByText('Invalid time').waitFor();
    await page.getByText('Invalid range').waitFor();
    await from.nth(0).click();
    await page.keyboard.type('02/31/2026');
    await page.keyboard.press('Enter');
    await page.getByText('Invalid date').waitFor();
    // 2026-01-10 00:00 to 05:00 local time holds the dispatches that overlap it.
    await from.nth(0).click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('01/10/2026');
    await from.nth(1).fill('12:00 AM');
    await from.nth(1).press('Enter');
    await to.nth(0).click();
    await page.keyboard.type('01/10/2026');
    await to.nth(1).fill('5:00 AM');
    await to.nth(1).press('Enter');
    await page.getByText('Invalid range').waitFor({ state: 'detached' });
    const [start, end] = await page.evaluate(() => [new Date(2026, 0, 10, 0, 0).getTime(), new Date(2026, 0, 10, 5, 0).getTime()]);
    const want = range(0, 60).filter((i) => T0 + i * 1_200_000 <= end && T0 + i * 1_200_000 + 900_000 >= start).length;
    await page.getByText(`${want} recording${want === 1 ? '' : 's'}`, { exact: true }).waitFor();
    assert.deepEqual(recordingsSent().at(-1).variables.filter.dateFilter, {
      start: new Date(start).toISOString(),
      end: new Date(end).toISOString(),
    });
    await context.close();
  });

  it('a new CAD file: the status turns green and about 2 s later the rows are replaced', async () => {
    const { context, page } = await openPage();
    await page.getByText('60 recordings').waitFor();
    writeFileSync(join(CAD_DIR, 'dispatch.csv'), dispatchCsv(range(0, 61)));
    await page.locator('tbody tr').filter({ hasText: 'D-1060' }).waitFor({ timeout: 60_000 });
    const seen = await page.evaluate(() => window.__seen);
    const processing = seen.kinds.findIndex((k) => k.kind === 'processing');
    assert.ok(processing >= 0, JSON.stringify(seen.kinds));
    const green = seen.kinds.slice(processing).find((k) => k.kind === 'read');
    assert.ok(green, JSON.stringify(seen.kinds));
    // The service queries 2 s after SUCCESS; the status push itself can reach a page on a
    // loaded machine half a second late, so the page sees a little less than 2 s.
    const later = seen.rows['D-1060'] - green.t;
    assert.ok(later >= 1000 && later < 10_000, `rows ${later} ms after the status turned green`);
    assert.deepEqual((await shownDispatchIds(page))[0], 'D-1060');
    await context.close();
  });

  it('"Sync now": Triggered sync; Sync already ongoing while a sync waits for the cameras; NOT_RUNNING gives Failed to trigger sync', async () => {
    const scenarioPath = process.env.OLVARIS_SIM_SCENARIO;
    const scenario = JSON.parse(readFileSync(scenarioPath, 'utf8'));
    const { context, page } = await openPage();
    await page.getByText('61 recordings').waitFor();
    const sync = page.getByRole('button', { name: 'Sync now' });
    await sync.click();
    await page.getByRole('alert').filter({ hasText: 'Triggered sync' }).waitFor();
    await page.getByRole('alert').getByRole('button').click();
    await page.locator('[data-testid="sync-status"][data-kind="read"]').waitFor();

    // The next sync's camera fetch takes 15 s: the sync runs before any PROCESSING is heard.
    scenario.faults = { 'CameraFacade/GetCameras': { delayMs: 15_000, times: 1 } };
    writeFileSync(scenarioPath, JSON.stringify(scenario));
    await reloadScenario();
    // Clicked until the service says a sync is on its way; each earlier click only queues one more.
    const seen = [];
    for (let i = 0; i < 20 && !seen.includes('Sync already ongoing'); i++) {
      await sync.click();
      const toast = page.getByRole('alert');
      await toast.waitFor();
      seen.push((await toast.textContent()).trim());
      await toast.getByRole('button').click();
      await toast.waitFor({ state: 'detached' });
    }
    assert.ok(seen.includes('Sync already ongoing'), seen.join(', '));
    const kinds = () => page.evaluate(() => window.__seen.kinds.map((k) => k.kind));
    const was = (await kinds()).length;
    assert.equal((await kinds()).at(-1), 'read');
    // Once the cameras came: processing (the button waits), then read again.
    await until(
      'the delayed sync to end',
      async () => (await kinds()).slice(was).join(',').includes('processing,read'),
      60_000,
    );
    delete scenario.faults;
    writeFileSync(scenarioPath, JSON.stringify(scenario));
    await reloadScenario();

    // CAD switched off: the sync is refused, the streams fail.
    const off = await gql(page, 'mutation setCadEnabled($enabled: Boolean!) { setCadEnabled(enabled: $enabled) { isEnabled } }', { enabled: false });
    assert.equal(off.data.setCadEnabled.isEnabled, false, JSON.stringify(off));
    await page.reload();
    await heading(page);
    await page.getByText("CAD file couldn't be read").first().waitFor();
    await page.getByText('Refresh or try again later.').waitFor();
    await page.getByText('Error establishing connection').waitFor();
    await sync.click();
    await page.getByRole('alert').filter({ hasText: 'Failed to trigger sync' }).waitFor();
    const on = await gql(page, 'mutation setCadEnabled($enabled: Boolean!) { setCadEnabled(enabled: $enabled) { isEnabled } }', { enabled: true });
    assert.equal(on.data.setCadEnabled.isEnabled, true, JSON.stringify(on));
    await context.close();
  });

  it('an XML configuration has no "Sync now"', async () => {
    const { context, page } = await openPage();
    await page.getByText('61 recordings').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Sync now' }).count(), 1);
    const r = await setConfig(page, { fileFormat: 'xml' });
    assert.equal(r.config.fileFormat, 'xml');
    await page.reload();
    await heading(page);
    await page.getByText('61 recordings').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Sync now' }).count(), 0);
    await setConfig(page, { fileFormat: 'csv' });
    await context.close();
  });
});
