// Every page in both themes through axe-core: no "serious" or "critical"
// finding. The pages run over a scripted GraphQL service so that each shows
// its content (rows, the stored settings, the forms), not a spinner.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';
import { heading, newContext, siteAndBrowser } from './harness.mjs';
import { answerRecordings, cadConfig, makeRecordings, scriptGraphql } from './scriptedGraphql.mjs';

const SCRIPTED_ONLY = { skip: process.env.OLVARIS_WEB_BASE_URL ? 'runs on the static pages' : false };
const web = siteAndBrowser({ when: () => !SCRIPTED_ONLY.skip });
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const rows = makeRecordings(60);
const ANSWERS = {
  getCadConfig: cadConfig('csv'),
  getCadRecordingsWebpageId: { data: { cadRecordingsWebpageId: { webPageId: 'page-1' } } },
  getCsvHeaders: { data: { csvHeaders: { headers: ['Officer', 'Dispatch', 'Category', 'Dispatched', 'Cleared', 'Case'] } } },
  getSystemInfo: { data: { systemInfo: { name: 'Stavelin Central' } } },
  hasExistingConnectionInfo: { data: { hasExistingConnectionInfo: true } },
  getCertificateExpiration: { data: { certificateExpiration: new Date(Date.now() + 10 * 86_400_000).toISOString() } },
  getSnapshotsConfiguration: { data: { snapshotsConfig: { isEnabled: false, path: 'C:\\snapshots\\' } } },
};

/** Each page with what shows once its data is in. */
const PAGES = [
  ['/cad-recordings', (page) => page.locator('tbody tr').first().waitFor()],
  ['/cad-settings', (page) => page.getByTestId('cad-summary').waitFor()],
  ['/connection-file', (page) => page.getByRole('button', { name: 'Renew certificate' }).waitFor()],
  ['/snapshots', (page) => page.getByRole('button', { name: 'Apply' }).waitFor()],
];

/** A page over the scripted answers, its heading shown. */
async function openScripted(path, { locale = 'en-US', viewport = { width: 1366, height: 800 }, theme } = {}) {
  const context = await newContext(web.browser, { locale, viewport });
  if (theme) await context.addInitScript((t) => window.localStorage.setItem('theme', t), theme);
  const page = await context.newPage();
  await scriptGraphql(page, {
    onRequest: (b) => ({ body: ANSWERS[b.operationName] ?? {} }),
    onSubscribe: (sub) => {
      if (sub.operationName === 'getCadRecordings') sub.next(answerRecordings(rows, sub.variables));
      else if (sub.operationName === 'getSyncStatus') sub.next({ syncStatus: 'SUCCESS' });
    },
  });
  await page.goto(web.site.url + path);
  await heading(page);
  return { context, page };
}

async function findings(page) {
  await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', ')}`);
  });
}

describe('accessibility (axe-core)', SCRIPTED_ONLY, () => {
  for (const theme of ['dark', 'light']) {
    for (const [path, ready] of PAGES) {
      it(`${path} in the ${theme} theme`, async () => {
        const { context, page } = await openScripted(path, { theme });
        await ready(page);
        assert.deepEqual(await findings(page), []);
        await context.close();
      });
    }
  }
});

describe('landmarks, language, tooltips and layout', SCRIPTED_ONLY, () => {
  const open = openScripted;

  it('each page is one main landmark, and <html lang> follows the language', async () => {
    for (const [locale, lang] of [['es', 'es'], ['en-US', 'en-US']]) {
      const { context, page } = await open('/snapshots', { locale });
      assert.equal(await page.getByRole('main').count(), 1);
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await context.close();
    }
  });

  it('the connection-file page\'s info tooltips open from the keyboard', async () => {
    const { context, page } = await open('/connection-file');
    const info = page.getByRole('button', { name: /The system name helps you identify/ });
    await info.focus();
    await page.getByRole('tooltip').filter({ hasText: 'The system name helps you identify' }).waitFor();
    await context.close();
  });

  it('the table\'s header and footer stay in view while the body scrolls; a time reads on one line', async () => {
    for (const width of [1366, 1024]) {
      const { context, page } = await open('/cad-recordings', { viewport: { width, height: 800 } });
      await page.locator('tbody tr').first().waitFor();
      const header = page.locator('thead th').nth(1);
      const before = await header.boundingBox();
      await page.locator('tbody tr').nth(24).scrollIntoViewIfNeeded();
      await page.locator('tbody tr').nth(12).evaluate((r) => r.scrollIntoView({ block: 'center' }));
      const after = await header.boundingBox();
      // The rows moved under the header, which stayed where it was.
      const first = await page.locator('tbody tr').first().boundingBox();
      assert.ok(Math.abs(after.y - before.y) <= 1 && first.y < after.y, `header at ${after.y} (was ${before.y}), first row at ${first.y}`);
      const pager = await page.getByTestId('pager').boundingBox();
      assert.ok(Math.abs(pager.y + pager.height - 800) <= 1, `pager ends at ${pager.y + pager.height}`);
      if (width === 1366) {
        const cell = page.locator('tbody tr').first().locator('[data-column="dispatchTime"]');
        const lines = await cell.evaluate((c) => {
          const r = document.createRange();
          r.selectNodeContents(c);
          return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;
        });
        assert.equal(lines, 1);
      }
      await context.close();
    }
  });
});
