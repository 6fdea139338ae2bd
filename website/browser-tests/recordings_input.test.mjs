// The recordings page's typed input, keyboard paths, shown texts and a
// dropped socket, over a scripted GraphQL service.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cadConfig } from './scriptedGraphql.mjs';
import { lastRecordings, scriptedPages, SCRIPTED_ONLY, showing } from './scriptedPage.mjs';
import { until } from './until.mjs';

const { openPage } = scriptedPages();
const STOCKHOLM = 'Europe/Stockholm';

async function openPanel(options) {
  const o = await openPage({ timezoneId: STOCKHOLM, ...options });
  await o.page.locator('tbody tr').first().waitFor();
  await o.page.getByTestId('time-filter').click();
  await o.page.getByTestId('time-filter-panel').waitFor();
  return o;
}

const dateField = (page, end) => page.getByTestId(`time-filter-${end}`).locator('input').first();
const timeField = (page, end) => page.getByTestId(`time-filter-${end}`).locator('input').nth(1);

async function typeInto(field, text) {
  await field.click();
  await field.press('Control+a');
  await field.pressSequentially(text);
  await field.press('Enter');
}

describe('typed dates and times (scripted service)', SCRIPTED_ONLY, () => {
  for (const [locale, typed, shown, [y, m, d]] of [
    ['en-US', '1/13/2026', '01/13/2026', [2026, 0, 13]],
    ['en-US', '2026-01-13', '01/13/2026', [2026, 0, 13]],
    ['de-DE', '13.1.2026', '13.01.2026', [2026, 0, 13]],
    ['sv-SE', '2026-01-13', '2026-01-13', [2026, 0, 13]],
  ]) {
    it(`${locale}: "${typed}" reads as ${shown} and that date is sent`, async () => {
      const { context, page, gql } = await openPanel({ locale });
      await typeInto(dateField(page, 'from'), typed);
      // The field shows the date it read once the page has taken it, not always before Enter returns.
      await until(`"${typed}" shown as ${shown}`, async () => (await dateField(page, 'from').inputValue()) === shown, 5_000)
        .catch(async (e) => assert.fail(`${e.message}: the field shows "${await dateField(page, 'from').inputValue()}"`));
      await typeInto(timeField(page, 'from'), '9');
      await until('start sent', () => lastRecordings(gql).variables.filter.dateFilter.start !== null);
      const want = await page.evaluate(([yy, mm, dd]) => new Date(yy, mm, dd, 9, 0).toISOString(), [y, m, d]);
      assert.equal(lastRecordings(gql).variables.filter.dateFilter.start, want);
      await context.close();
    });
  }

  it('a date of the first century, or one the service cannot hold, shows "Invalid date" and sends nothing', async () => {
    const { context, page, gql } = await openPanel({ locale: 'en-US' });
    await typeInto(timeField(page, 'from'), '9:00 AM');
    for (const typed of ['1/13/0026', '0013-01-13', '1/13/2300']) {
      await typeInto(dateField(page, 'from'), typed);
      await page.getByText('Invalid date').waitFor();
      // The field keeps what was typed; nothing is filtered.
      assert.equal(await dateField(page, 'from').inputValue(), typed);
    }
    assert.ok(gql.of('getCadRecordings').every((s) => s.variables.filter.dateFilter.start === null));
    await typeInto(dateField(page, 'from'), '1/13/2026');
    await page.getByText('Invalid date').waitFor({ state: 'detached' });
    await until('start sent', () => lastRecordings(gql).variables.filter.dateFilter.start !== null);
    await context.close();
  });

  it('a typed time followed by Enter replaces the time the field held', async () => {
    const { context, page, gql } = await openPanel({ locale: 'en-US' });
    // The calendar sets both dates and the times 12:00 AM and 11:59 PM.
    const days = page.getByTestId('time-filter-panel').getByRole('gridcell');
    await days.filter({ hasText: /^10$/ }).click();
    await days.filter({ hasText: /^12$/ }).click();
    await until('range sent', () => lastRecordings(gql).variables.filter.dateFilter.start !== null);
    assert.equal(await timeField(page, 'from').inputValue(), '12:00 AM');
    const day = new Date(lastRecordings(gql).variables.filter.dateFilter.start);
    const want = await page.evaluate((t) => {
      const d = new Date(t);
      return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 9, 30).toISOString();
    }, day.getTime());
    await typeInto(timeField(page, 'from'), '9:30 AM');
    await until('9:30 sent', () => lastRecordings(gql).variables.filter.dateFilter.start === want);
    assert.equal(await timeField(page, 'from').inputValue(), '9:30 AM');
    await context.close();
  });
});

describe('shown texts (scripted service)', SCRIPTED_ONLY, () => {
  it('labels show as written, and the time inputs\' labels come from the texts', async () => {
    const { context, page } = await openPanel({ locale: 'en-US' });
    await page.keyboard.press('Escape');
    // innerText is what the user sees, text-transform applied.
    assert.equal(await page.getByRole('button', { name: 'Sync now' }).innerText(), 'Sync now');
    assert.equal(await page.getByTestId('time-filter').innerText(), 'Time filter');
    assert.equal(await page.getByTestId('page').getByRole('button').innerText(), '1 of 3');
    await page.getByTestId('time-filter').click();
    assert.deepEqual(await page.getByTestId('time-filter-from').locator('label').allInnerTexts(), ['From', 'From time']);
    assert.deepEqual(await page.getByTestId('time-filter-to').locator('label').allInnerTexts(), ['To', 'To time']);
    await context.close();
  });

  it('Spanish: the empty texts stay empty, no English word is built in', async () => {
    const { context, page } = await openPanel({ locale: 'es' });
    // The Spanish texts are empty: the inputs carry no label at all.
    assert.deepEqual(await page.getByTestId('time-filter-panel').locator('label').allInnerTexts(), []);
    assert.doesNotMatch(await page.getByTestId('time-filter-panel').innerText(), /time/i);
    await context.close();
  });
});

describe('keyboard and connection (scripted service)', SCRIPTED_ONLY, () => {
  it('the page menu: Enter opens it, arrows and Enter pick a page, Tab leaves it as it was', async () => {
    const { context, page } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    const button = page.getByTestId('page').getByRole('button');
    await button.focus();
    await page.keyboard.press('Enter');
    const menu = page.getByTestId('page-menu');
    await menu.waitFor();
    await until('menu focused', () => menu.evaluate((m) => m === document.activeElement));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByText('Showing 51-60 of 60').waitFor();
    await menu.waitFor({ state: 'detached' });
    await button.focus();
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await until('menu focused', () => menu.evaluate((m) => m === document.activeElement));
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Tab');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await showing(page), 'Showing 51-60 of 60');
    await context.close();
  });

  it('a dropped socket shows the error state within seconds while the client reconnects', async () => {
    const { context, page, gql } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    await page.getByTestId('sync-status').filter({ hasText: 'CAD file read' }).waitFor();
    const dropped = Date.now();
    await gql.drop();
    await page.getByText('Error establishing connection').waitFor({ timeout: 5000 });
    await page.getByText('Refresh or try again later.').waitFor({ timeout: 5000 });
    assert.ok(Date.now() - dropped < 5000);
    // The client goes on: a new socket resubscribes and the rows return.
    await until('a new socket', () => gql.sockets.length > 1, 20_000);
    await page.locator('tbody tr').first().waitFor({ timeout: 20_000 });
    await page.getByTestId('sync-status').filter({ hasText: 'CAD file read' }).waitFor();
    await context.close();
  });
});

describe('export and toasts (scripted service)', SCRIPTED_ONLY, () => {
  it('"Export" of more than 10 rows asks first; Cancel opens none, confirming opens all', async () => {
    const { context, page } = await openPage();
    await page.locator('tbody tr').first().waitFor();
    for (let i = 0; i < 11; i++) await page.locator('tbody tr').nth(i).click();
    await page.getByRole('button', { name: 'Export' }).click();
    const dialog = page.getByRole('dialog', { name: 'Export 11 recordings?' });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await page.evaluate(() => window.__opened), []);
    await page.getByRole('button', { name: 'Export' }).click();
    await dialog.getByRole('button', { name: 'Open 11 windows' }).click();
    assert.equal((await page.evaluate(() => window.__opened)).length, 11);
    // Ten go at once.
    await page.locator('tbody tr').nth(0).click();
    await page.evaluate(() => (window.__opened = []));
    await page.getByRole('button', { name: 'Export' }).click();
    assert.equal((await page.evaluate(() => window.__opened)).length, 10);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await context.close();
  });

  it('quick sync clicks show the latest outcome, not a queue of toasts', async () => {
    let clicks = 0;
    const { context, page } = await openPage({
      onRequest: (b) => {
        if (b.operationName === 'getCadConfig') return { body: cadConfig('csv') };
        clicks += 1;
        return clicks < 4
          ? { body: { data: null, errors: [{ message: 'running', extensions: { code: 'SYNC_ALREADY_RUNNING' } }] } }
          : { body: { data: { triggerSync: { success: true } } } };
      },
    });
    await page.locator('tbody tr').first().waitFor();
    const sync = page.getByRole('button', { name: 'Sync now' });
    for (let i = 0; i < 4; i++) {
      await sync.click();
      await until(`answer ${i + 1}`, () => clicks === i + 1);
    }
    await page.locator('.MuiSnackbar-root', { hasText: 'Triggered sync' }).waitFor({ timeout: 3000 });
    assert.equal(await page.locator('.MuiSnackbar-root').count(), 1);
    await context.close();
  });
});
