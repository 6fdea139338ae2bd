// The CAD recordings page in headless Chromium over a scripted GraphQL
// service (scriptedGraphql.mjs). The same page against the real service,
// with recordings from real CAD syncs, is recordings_live.mjs.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { answerRecordings, cadConfig, makeRecordings, opened } from './scriptedGraphql.mjs';
import { EMPTY_FILTER, lastRecordings, scriptedPages, SCRIPTED_ONLY, pageText, showing, shownIds } from './scriptedPage.mjs';
import { until } from './until.mjs';

const { openPage } = scriptedPages();

describe('recordings page (scripted service)', SCRIPTED_ONLY, () => {
  it('opens with skip 0, take 25 and the empty filter, and shows the rows in server order', async () => {
    const rows = makeRecordings(60);
    const { context, page, gql } = await openPage({ rows });
    await page.locator('tbody tr').first().waitFor();
    const first = gql.of('getCadRecordings')[0];
    assert.deepEqual(first.variables, { skip: 0, take: 25, filter: EMPTY_FILTER });
    assert.equal(gql.of('getSyncStatus').length, 1);
    assert.deepEqual(await shownIds(page), rows.slice(0, 25).map((r) => r.identifier));
    assert.equal(await page.getByTestId('total-recordings').textContent(), '60 recordings');
    const headers = await page.locator('thead th').allTextContents();
    assert.deepEqual(headers.slice(1), [
      'Officer', 'Case number', 'Dispatch ID', 'Event start time', 'Event end time',
      'Dispatch time', 'Clearance time', 'Category', '',
    ]);
    // The getCadConfig query is sent as itself, once.
    assert.deepEqual(gql.requests.map((r) => r.operationName), ['getCadConfig']);
    await context.close();
  });

  it('sends its first subscriptions while its code still loads, and takes them over instead of sending its own', async () => {
    const { context, page, gql } = await openPage({
      // The page's chunk comes only once both subscriptions are in.
      beforeOpen: (p, g) =>
        p.route(/\/assets\/CadRecordingsPage-[\w-]+\.js$/, async (route) => {
          await until('the subscriptions before the page\'s code', () => g.of('getCadRecordings').length + g.of('getSyncStatus').length === 2);
          await route.continue();
        }),
    });
    await page.locator('tbody tr').first().waitFor();
    assert.deepEqual(gql.of('getCadRecordings').map((s) => s.variables), [{ skip: 0, take: 25, filter: EMPTY_FILTER }]);
    assert.equal(gql.of('getSyncStatus').length, 1);
    assert.equal(await page.getByTestId('sync-status').getAttribute('data-kind'), 'read');
    // Another page is a subscription of its own, the first one ended.
    await page.getByRole('button', { name: 'next page' }).click();
    await page.getByText('Showing 26-50 of 60').waitFor();
    await until('the first subscription ended', () => gql.of('getCadRecordings')[0].ended);
    assert.deepEqual(gql.open('getCadRecordings').map((s) => s.variables.skip), [25]);
    await context.close();
  });

  it('total 60: Page 1 of 3, next up to "Showing 51-60 of 60" and no further; 25 → 50 goes back to page 1', async () => {
    const { context, page, gql } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    assert.equal(await pageText(page), 'Page:1 of 3');
    assert.equal(await showing(page), 'Showing 1-25 of 60');
    const next = page.getByRole('button', { name: 'next page' });
    await next.click();
    await page.getByText('Showing 26-50 of 60').waitFor();
    await next.click();
    await page.getByText('Showing 51-60 of 60').waitFor();
    assert.equal(await pageText(page), 'Page:3 of 3');
    assert.equal(await next.isDisabled(), true);
    assert.equal(lastRecordings(gql).variables.skip, 50);

    await page.getByRole('combobox', { name: 'Rows per page' }).click();
    await page.getByRole('option', { name: '50' }).click();
    await page.getByText('Showing 1-50 of 60').waitFor();
    assert.deepEqual([lastRecordings(gql).variables.skip, lastRecordings(gql).variables.take], [0, 50]);
    assert.equal(await pageText(page), 'Page:1 of 2');
    // Each change ended the subscription before it: one open at a time.
    await until('the old subscriptions ended', () => gql.open('getCadRecordings').length === 1);
    await context.close();
  });

  it('50 rows at 25 a page: the next button stops at page 2', async () => {
    const { context, page, gql } = await openPage({ rows: makeRecordings(50) });
    await page.locator('tbody tr').first().waitFor();
    const next = page.getByRole('button', { name: 'next page' });
    await next.click();
    await page.getByText('Showing 26-50 of 50').waitFor();
    assert.equal(await next.isDisabled(), true);
    await next.click({ force: true });
    assert.equal(lastRecordings(gql).variables.skip, 25);
    await context.close();
  });

  it('a page menu of 40,000 pages holds only the rows in view, and picking one moves there', async () => {
    const { context, page, gql } = await openPage({
      answer: (sub) => {
        const a = answerRecordings(makeRecordings(25), { ...sub.variables, skip: 0 });
        a.cadRecordings.cadData.totalCount = 1_000_000;
        sub.next(a);
      },
    });
    await page.getByText('Showing 1-25 of 1000000').waitFor();
    await page.getByRole('button', { name: '1 of 40000' }).click();
    const menu = page.getByTestId('page-menu');
    await menu.waitFor();
    assert.ok((await menu.getByRole('option').count()) < 40);
    assert.ok((await menu.evaluate((e) => e.getBoundingClientRect().height)) <= 320);
    await menu.evaluate((e) => {
      e.scrollTop = 36 * 20_000;
      e.dispatchEvent(new Event('scroll'));
    });
    await menu.getByRole('option', { name: '20003', exact: true }).click();
    await page.getByText('Showing 500051-500075 of 1000000').waitFor();
    assert.equal(lastRecordings(gql).variables.skip, 500_050);
    await context.close();
  });


  it('every header sorts; the direction sent is the one the arrow shows', async () => {
    const { context, page, gql } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    const ids = ['officer', 'caseNumber', 'dispatchId', 'eventStartTime', 'eventEndTime', 'dispatchTime', 'clearanceTime', 'category', 'goToRecording'];
    for (const id of ids) {
      const label = page.locator(`thead [data-column="${id}"]`);
      const cell = page.locator('thead th').filter({ has: page.locator(`[data-column="${id}"]`) });
      for (const want of ['ascending', 'descending']) {
        const n = gql.of('getCadRecordings').length;
        await label.click();
        await until(`sort ${id} ${want}`, () => gql.of('getCadRecordings').length > n);
        assert.deepEqual(lastRecordings(gql).variables.filter.sortFilter, { columnId: id, direction: want });
        assert.equal(await cell.getAttribute('aria-sort'), want);
      }
    }
    // Another column starts again at ascending.
    await page.locator('thead [data-column="officer"]').click();
    await until('officer again', () => lastRecordings(gql).variables.filter.sortFilter.columnId === 'officer');
    assert.equal(lastRecordings(gql).variables.filter.sortFilter.direction, 'ascending');
    await context.close();
  });

  it('two rows on page 1 and one on page 2: "3 selected", and Export opens three windows with the fallbacks', async () => {
    const rows = makeRecordings(60);
    const { context, page } = await openPage({ rows });
    await page.locator('tbody tr').first().waitFor();
    await page.locator('tr[data-identifier="rec-1"]').click();
    await page.locator('tr[data-identifier="rec-3"]').focus();
    await page.keyboard.press(' ');
    await page.getByText('2 selected').waitFor();
    await page.getByRole('button', { name: 'next page' }).click();
    await page.getByText('Showing 26-50 of 60').waitFor();
    await page.locator('tr[data-identifier="rec-27"]').click();
    await page.getByText('3 selected').waitFor();
    // The search and a sort leave the selection as it is.
    await page.locator('thead [data-column="officer"]').click();
    await page.getByRole('button', { name: 'Export' }).click();
    const links = await opened(page);
    assert.equal(links.length, 3);
    // rec-3 has no event times: dispatch 10:00, clearance 10:30 UTC.
    assert.ok(links.includes(
      'quemstav://open?mode=export&cameraId=cam-2&exportStart=2026-01-27-100000-0000000Z' +
        '&exportStop=2026-01-27-103000-0000000Z&exportNotes=Export%20Notes.',
    ), links.join('\n'));
    assert.ok(links.includes(
      'quemstav://open?mode=export&cameraId=cam-0&exportStart=2026-01-27-080200-0000000Z' +
        '&exportStop=2026-01-27-081200-0000000Z&exportNotes=Export%20Notes.',
    ), links.join('\n'));
    // The badge's dismiss clears it.
    await page.getByTestId('selection-badge').click();
    await page.getByText('60 recordings').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Export' }).isDisabled(), true);
    await context.close();
  });

  it('"Go to recording" opens the recording at the event start, else the dispatch time, without selecting', async () => {
    const { context, page } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    await page.locator('tr[data-identifier="rec-1"]').getByRole('button', { name: 'Go to recording' }).click();
    await page.locator('tr[data-identifier="rec-3"]').getByRole('button', { name: 'Go to recording' }).click();
    assert.deepEqual(await opened(page), [
      'quemstav://open?mode=recording&cameraId=cam-0&timestamp=2026-01-27-080200-0000000Z',
      'quemstav://open?mode=recording&cameraId=cam-2&timestamp=2026-01-27-100000-0000000Z',
    ]);
    await page.getByText('60 recordings').waitFor();
    await context.close();
  });

  it('a categorized row\'s badge tells its category and when it was categorized, in the words of the texts', async () => {
    const told = [];
    for (const texts of [undefined, { 'cad-recordings': { categorized: 'Sorted in on {{time}}' } }]) {
      const { context, page } = await openPage({ texts, timezoneId: 'UTC' });
      // rec-2 was categorized at 09:31 UTC; rec-1 not at all, and its badge has no tooltip.
      await page.locator('tr[data-identifier="rec-2"] .MuiChip-root').hover();
      told.push(await page.getByRole('tooltip').textContent());
      await context.close();
    }
    const [shipped, changed] = told;
    assert.match(shipped, /^Category 1Categorized (.*9:31.*)$/);
    assert.equal(changed, shipped.replace('Categorized ', 'Sorted in on '));
  });

  it('the header check box fills the page, then empties it', async () => {
    const { context, page } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    await page.locator('tr[data-identifier="rec-2"]').click();
    const all = page.getByRole('checkbox', { name: 'Select all rows' });
    await all.click();
    await page.getByText('25 selected').waitFor();
    await all.click();
    await page.getByText('60 recordings').waitFor();
    await context.close();
  });

  it('the table area: placeholders, then the table with an overlay while new rows are awaited', async () => {
    const held = [];
    const rows = makeRecordings(60);
    const { context, page, gql } = await openPage({ rows, answer: (sub) => held.push(sub) });
    await page.getByTestId('placeholder-rows').waitFor();
    assert.equal(await page.getByTestId('placeholder-rows').locator('> *').count(), 25);
    assert.equal(await page.getByTestId('sync-status').getAttribute('data-kind'), 'waiting');
    held.shift().next(answerRecordings(rows, lastRecordings(gql).variables));
    await page.locator('tbody tr').first().waitFor();
    await page.getByRole('button', { name: 'next page' }).click();
    await page.locator('[aria-busy="true"]').waitFor();
    assert.equal(await page.locator('tbody tr').count(), 25);
    // The sync button waits too while the rows load.
    assert.equal(await page.getByRole('button', { name: 'Sync now' }).isDisabled(), true);
    held.shift().next(answerRecordings(rows, lastRecordings(gql).variables));
    await page.locator('[aria-busy="true"]').waitFor({ state: 'detached' });
    await page.getByText('Showing 26-50 of 60').waitFor();
    await context.close();
  });

  it('no rows: the empty message; a failed subscription: the error message', async () => {
    const a = await openPage({ rows: [] });
    await a.page.getByText('No recordings to show yet').waitFor();
    assert.equal(await showing(a.page), 'Showing 0-0 of 0');
    assert.equal(await pageText(a.page), 'Page:1 of 1');
    await a.context.close();

    const b = await openPage({ answer: (sub) => sub.error([{ message: 'integration not running', extensions: { code: 'NOT_RUNNING' } }]) });
    await b.page.getByText("CAD file couldn't be read").waitFor();
    await b.page.getByText('Refresh or try again later.').waitFor();
    await b.context.close();
  });

  it('status line: each state in its order', async () => {
    for (const [status, text, kind] of [
      ['SUCCESS', 'CAD file read • Jan 27, 2026', 'read'],
      ['PROCESSING', 'Processing CAD file update', 'processing'],
      ['FAIL', "CAD file couldn't be read • Since Jan 27, 2026", 'failed'],
    ]) {
      const { context, page } = await openPage({ status, locale: 'en-US' });
      const line = page.getByTestId('sync-status');
      await page.locator(`[data-testid="sync-status"][data-kind="${kind}"]`).waitFor();
      assert.ok((await line.textContent()).startsWith(text), await line.textContent());
      if (status === 'PROCESSING') assert.equal(await page.getByRole('button', { name: 'Sync now' }).isDisabled(), true);
      await context.close();
    }
    // No sync record yet: waiting for the first file.
    const w = await openPage({ answer: (sub) => sub.next({ cadRecordings: null }) });
    await w.page.getByText('Waiting for CAD file update').waitFor();
    await w.context.close();
    // The status stream failed.
    const e = await openPage({ status: null });
    (await until('the status subscription', () => e.gql.of('getSyncStatus')[0])).error([{ message: 'integration not running' }]);
    await e.page.getByText('Error establishing connection • Since').waitFor();
    await e.context.close();
  });

  it('at 1366x800 the rows scroll between the header and the pager, which stay at the toolbar and at the window\'s bottom', async () => {
    const { context, page } = await openPage({ viewport: { width: 1366, height: 800 } });
    await page.locator('tbody tr').first().waitFor();
    const tops = [];
    for (const row of [0, 12, 24, 0]) {
      await page.locator('tbody tr').nth(row).evaluate((r) => r.scrollIntoView({ block: 'center' }));
      const seen = await page.evaluate(() => {
        const head = document.querySelector('thead th').getBoundingClientRect();
        const pager = document.querySelector('[data-testid="pager"]').getBoundingClientRect();
        // Nothing of a row shows just above the header or below the pager.
        const rowAt = (y) => y >= 0 && y < innerHeight && document.elementFromPoint(innerWidth / 2, y)?.closest('tbody') != null;
        return { headTop: head.top, pagerBottom: pager.bottom, rowAbove: rowAt(head.top - 1), rowBelow: rowAt(pager.bottom + 1) };
      });
      const what = `row ${row} in view: ${JSON.stringify(seen)}`;
      assert.ok(Math.abs(seen.pagerBottom - 800) <= 1, what);
      assert.deepEqual([seen.rowAbove, seen.rowBelow], [false, false], what);
      tops.push(seen.headTop);
    }
    assert.ok(tops.every((t) => Math.abs(t - tops[0]) <= 1), `header tops ${tops}`);
    await context.close();
  });

  it('at 1024 and 1366 px every column is in view: each category badge whole or ellipsised with its name, the go-to button on screen', async () => {
    const rows = makeRecordings(60);
    const long = 'Domestic disturbance with a weapon reported, priority one response';
    rows[2].category = long; // no categorizedAt: the badge carries the name as its title
    for (const width of [1024, 1366]) {
      const { context, page } = await openPage({ rows, viewport: { width, height: 800 } });
      await page.locator('tbody tr').first().waitFor();
      const seen = await page.evaluate(() => {
        const screen = document.documentElement.clientWidth;
        const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
        // The first rows: above the pager that stays at the bottom of the window.
        return [...document.querySelectorAll('tbody tr')].slice(0, 6).map((tr) => {
          const cell = tr.querySelector('[data-column="category"]');
          const chip = cell.querySelector('.MuiChip-root');
          const label = chip.querySelector('.MuiChip-label');
          const go = tr.querySelector('[data-column="goToRecording"] button');
          const g = go.getBoundingClientRect();
          const hit = document.elementFromPoint((g.left + g.right) / 2, (g.top + g.bottom) / 2);
          return {
            row: tr.dataset.identifier,
            chipInCell: inside(chip.getBoundingClientRect(), cell.getBoundingClientRect()),
            chipOnScreen: chip.getBoundingClientRect().right <= screen,
            cut: label.scrollWidth > label.clientWidth,
            title: chip.getAttribute('title'),
            goOnScreen: g.left >= 0 && g.right <= screen && go.contains(hit),
          };
        });
      });
      for (const s of seen) {
        const what = `${width} px, ${s.row}: ${JSON.stringify(s)}`;
        assert.ok(s.chipInCell && s.chipOnScreen, what);
        assert.ok(s.goOnScreen, what);
        if (s.row === 'rec-3') assert.deepEqual([s.cut, s.title], [true, long], what);
        else assert.equal(s.cut, false, what);
      }
      // Nothing wider than the window: no sideways scrolling.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth));
      await context.close();
    }
  });
});
