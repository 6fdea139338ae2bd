// More of the recordings page over a scripted GraphQL service (live pushes,
// search, officers, the sync button, the time filter); a file of its own so
// that it runs beside recordings.test.mjs.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { answerRecordings, cadConfig, makeRecordings } from './scriptedGraphql.mjs';
import { lastRecordings, scriptedPages, SCRIPTED_ONLY } from './scriptedPage.mjs';
import { until } from './until.mjs';

const { openPage } = scriptedPages();

describe('live pushes, search, officers and the sync button (scripted service)', SCRIPTED_ONLY, () => {
  it('a total that shrinks below the page moves to the last page', async () => {
    let total = 60;
    const { context, page, gql } = await openPage({
      answer: (sub) => sub.next(answerRecordings(makeRecordings(total), sub.variables)),
    });
    await page.locator('tbody tr').first().waitFor();
    await page.getByRole('button', { name: 'next page' }).click();
    await page.getByRole('button', { name: 'next page' }).click();
    await page.getByText('Showing 51-60 of 60').waitFor();
    // A new sync left 30 rows: the live subscription pushes the new page.
    total = 30;
    lastRecordings(gql).next(answerRecordings(makeRecordings(total), lastRecordings(gql).variables));
    await page.getByText('Showing 26-30 of 30').waitFor();
    assert.equal(lastRecordings(gql).variables.skip, 25);
    await context.close();
  });

  it('typing OFFICER sends the search only after 300 ms without a key, ending with "officer"', async () => {
    const { context, page, gql } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    const before = gql.of('getCadRecordings').length;
    const box = page.getByRole('textbox', { name: 'Search' });
    // Each input as the page saw it: on a loaded machine two keys 40 ms apart can reach it
    // more than 300 ms apart, and then a search for the shorter text is right.
    await box.evaluate((e) => {
      window.__inputs = [];
      e.addEventListener('input', () => window.__inputs.push({ at: Date.now(), value: e.value }));
    });
    await box.pressSequentially('OFFICER', { delay: 40 });
    const inputs = await page.evaluate(() => window.__inputs);
    await until('the search for the whole text', () =>
      gql.of('getCadRecordings').slice(before).some((s) => s.variables.filter.freeTextSearch === 'officer'),
    );
    await page.getByText('Showing 1-25 of 60').waitFor();
    const sent = gql.of('getCadRecordings').slice(before);
    const shown = JSON.stringify(sent.map((s) => [s.variables.filter.freeTextSearch, s.at]));
    assert.equal(sent.at(-1).variables.filter.freeTextSearch, 'officer', shown);
    for (const s of sent) {
      const text = s.variables.filter.freeTextSearch;
      const i = inputs.findIndex((x) => x.value.toLowerCase() === text);
      assert.ok(i >= 0, `sent "${text}", never typed: ${shown}`);
      // Sent only once the keys paused: 300 ms after its input, and only where the next key came later.
      assert.ok(s.at - inputs[i].at >= 250, `"${text}" sent ${s.at - inputs[i].at} ms after its key: ${shown}`);
      if (i + 1 < inputs.length) assert.ok(inputs[i + 1].at - inputs[i].at >= 250, `"${text}" sent while typing went on: ${shown}`);
    }
    // One search per pause: never two for the same text.
    assert.equal(new Set(sent.map((s) => s.variables.filter.freeTextSearch)).size, sent.length, shown);
    await context.close();
  });
  it('"Sync now" only for CSV, and its toasts by the first error\'s code', async () => {
    const xml = await openPage({ fileFormat: 'XML' });
    await xml.page.locator('tbody tr').first().waitFor();
    assert.equal(await xml.page.getByRole('button', { name: 'Sync now' }).count(), 0);
    await xml.context.close();

    const outcomes = [
      [{ body: { data: { triggerSync: { success: true } } } }, 'Triggered sync'],
      [{ body: { data: null, errors: [{ message: 'x', extensions: { code: 'SYNC_ALREADY_RUNNING' } }, { message: 'y', extensions: { code: 'NOT_RUNNING' } }] } }, 'Sync already ongoing'],
      [{ body: { data: null, errors: [{ message: 'x', extensions: { code: 'RATE_LIMIT_REACHED' } }] } }, 'Rate limit reached'],
      [{ body: { data: null, errors: [{ message: 'x', extensions: { code: 'NOT_RUNNING' } }] } }, 'Failed to trigger sync'],
      [{ status: 429, body: { errors: [{ message: 'too many', extensions: { code: 'RATE_LIMIT_REACHED' } }] } }, 'Failed to trigger sync'],
    ];
    for (const [answer, toast] of outcomes) {
      const { context, page, gql } = await openPage({
        onRequest: (b) => (b.operationName === 'getCadConfig' ? { body: cadConfig('csv') } : answer),
      });
      await page.locator('tbody tr').first().waitFor();
      await page.getByRole('button', { name: 'Sync now' }).click();
      await page.getByRole('alert').filter({ hasText: toast }).waitFor();
      assert.equal(gql.requests.at(-1).operationName, 'triggerSync');
      await context.close();
    }
  });

  it('officers: the server\'s list, several chosen, joined by ", "', async () => {
    const { context, page, gql } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    await page.getByText('Select officers').click();
    await page.getByRole('option', { name: 'Officer B' }).click();
    await page.getByRole('option', { name: 'Officer D' }).click();
    await page.keyboard.press('Escape');
    await page.getByText('Officer B, Officer D').waitFor();
    await until('officer filter', () => lastRecordings(gql).variables.filter.officerNames.length === 2);
    assert.deepEqual(lastRecordings(gql).variables.filter.officerNames, ['Officer B', 'Officer D']);
    assert.equal(await page.getByTestId('officers').evaluate((e) => e.getBoundingClientRect().width), 200);
    await context.close();
  });
});

describe('time filter (scripted service)', SCRIPTED_ONLY, () => {
  async function panel(options) {
    const o = await openPage(options);
    await o.page.locator('tbody tr').first().waitFor();
    await o.page.getByTestId('time-filter').click();
    await o.page.getByTestId('time-filter-panel').waitFor();
    return o;
  }

  async function typeDate(page, end, text) {
    const field = page.getByTestId(`time-filter-${end}`).locator('input').first();
    await field.click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }
  async function typeTime(page, end, text) {
    const field = page.getByTestId(`time-filter-${end}`).locator('input').nth(1);
    await field.fill(text);
    await field.press('Enter');
  }

  it('both ends typed: local date and time sent as UTC ISO, the button shows the range; clear empties it', async () => {
    const { context, page, gql } = await panel();
    await typeDate(page, 'from', '01/27/2026');
    await typeTime(page, 'from', '9:30 AM');
    await until('start sent', () => lastRecordings(gql).variables.filter.dateFilter.start !== null);
    const want = await page.evaluate(() => new Date(2026, 0, 27, 9, 30).toISOString());
    assert.deepEqual(lastRecordings(gql).variables.filter.dateFilter, { start: want, end: null });
    await typeDate(page, 'to', '01/28/2026');
    await typeTime(page, 'to', '1730');
    await until('end sent', () => lastRecordings(gql).variables.filter.dateFilter.end !== null);
    assert.equal(
      lastRecordings(gql).variables.filter.dateFilter.end,
      await page.evaluate(() => new Date(2026, 0, 28, 17, 30).toISOString()),
    );
    assert.equal(await page.getByTestId('invalid-range').count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(
      await page.getByTestId('time-filter').textContent(),
      'Tuesday, January 27th, 2026 9:30 AMWednesday, January 28th, 2026 5:30 PM',
    );
    await page.getByRole('button', { name: 'clear time filter' }).click();
    await page.getByTestId('time-filter').filter({ hasText: 'Time filter' }).waitFor();
    await until('filter cleared', () => lastRecordings(gql).variables.filter.dateFilter.start === null);
    await context.close();
  });

  it('a set range keeps the filters and the search box on one row at 1366 px', async () => {
    const { context, page } = await panel({ viewport: { width: 1366, height: 800 } });
    await typeDate(page, 'from', '09/27/2026');
    await typeTime(page, 'from', '11:30 AM');
    await typeDate(page, 'to', '09/30/2026');
    await typeTime(page, 'to', '11:30 PM');
    await page.keyboard.press('Escape');
    const filter = page.getByTestId('time-filter');
    await filter.filter({ hasText: 'Wednesday, September 30th, 2026 11:30 PM' }).waitFor();
    const top = async (l) => {
      const b = await l.boundingBox();
      return Math.round(b.y + b.height / 2);
    };
    const row = [await top(filter), await top(page.getByTestId('officers')), await top(page.getByRole('textbox', { name: 'Search' }))];
    assert.equal(new Set(row).size, 1, `middles of the time filter, officers and search: ${row}`);
    await context.close();
  });

  it('"Invalid time", "Invalid date" and "Invalid range"; a reversed range is still sent', async () => {
    const { context, page, gql } = await panel();
    await typeTime(page, 'from', 'soon');
    await page.getByText('Invalid time').waitFor();
    await page.getByTestId('invalid-range').waitFor();
    await typeTime(page, 'from', '10:00 AM');
    await page.getByText('Invalid time').waitFor({ state: 'detached' });
    await typeDate(page, 'from', '02/31/2026');
    await page.getByText('Invalid date').waitFor();
    await typeDate(page, 'from', '01/28/2026');
    await page.getByText('Invalid date').waitFor({ state: 'detached' });
    await page.getByTestId('invalid-range').waitFor({ state: 'detached' });
    await typeDate(page, 'to', '01/27/2026');
    await typeTime(page, 'to', '10:00 AM');
    await page.getByTestId('invalid-range').waitFor();
    await until('both ends sent', () => lastRecordings(gql).variables.filter.dateFilter.end !== null);
    assert.ok(lastRecordings(gql).variables.filter.dateFilter.start > lastRecordings(gql).variables.filter.dateFilter.end);
    await context.close();
  });

  it('the calendar picks both dates with whole days, the 48 times are offered', async () => {
    const { context, page, gql } = await panel();
    const days = page.getByTestId('time-filter-panel').getByRole('gridcell');
    await days.filter({ hasText: /^10$/ }).click();
    await days.filter({ hasText: /^12$/ }).click();
    await until('range sent', () => lastRecordings(gql).variables.filter.dateFilter.end !== null);
    const { start, end } = lastRecordings(gql).variables.filter.dateFilter;
    const local = await page.evaluate(([s, e]) => [new Date(s), new Date(e)].map((d) => [d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()]), [start, end]);
    assert.deepEqual(local, [[10, 0, 0, 0, 0], [12, 23, 59, 59, 999]]);
    await page.getByTestId('time-filter-from').locator('input').nth(1).click();
    assert.equal(await page.getByRole('listbox').getByRole('option').count(), 48);
    await context.close();
  });
});
