// What a page load fetches: no console errors (the texts of the browser's
// region variant and the favicon are there), and of the pages' code only
// the page's own chunk beside the shared shell.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { heading, newContext, siteAndBrowser } from './harness.mjs';

const web = siteAndBrowser();
// The harness's static pages have no GraphQL service behind them; against
// the service every error counts.
const counts = (error) => web.site.service || !error.includes('/api/graphql');

// Route, heading, the name of the page's chunk (Vite names it after the module).
const PAGES = [
  ['/cad-recordings', 'CAD recordings.', 'CadRecordingsPage'],
  ['/cad-settings', 'CAD integration.', 'CadSettingsPage'],
  ['/connection-file', 'Connection file.', 'ConnectionFilePage'],
  ['/snapshots', 'Snapshots.', 'SnapshotsPage'],
];
const chunkOf = (name) => new RegExp(`^/assets/${name}-[\\w-]+\\.js$`);

/** Loads `path` and gives what the page logged, failed to fetch and ran. */
async function load(path, locale) {
  const context = await newContext(web.browser, { locale });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(`${m.text()} (${m.location().url})`));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} ${r.url()}`));
  const scripts = [];
  page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
  await page.goto(web.site.url + path);
  const title = await heading(page);
  // The texts and the favicon come after the document; let them settle.
  await page.waitForLoadState('networkidle');
  return { context, page, errors, scripts, title };
}

describe('page loads', () => {
  for (const locale of ['en-US', 'de-DE', 'es-ES']) {
    it(`log no console errors in ${locale}`, async () => {
      for (const [path] of PAGES) {
        const { context, page, errors } = await load(path, locale);
        // The region variant's texts were asked for and answered as empty.
        const region = await page.evaluate(async (l) => {
          const r = await fetch(`/locales/${l}/common.json`);
          return [r.status, await r.text()];
        }, locale);
        assert.deepEqual(region, [200, '{}'], path);
        assert.deepEqual(errors.filter(counts), [], `${path} in ${locale}`);
        await context.close();
      }
    });
  }

  it('find a favicon', async () => {
    const { context, page } = await load('/snapshots', 'en-US');
    const icon = await page.evaluate(async () => {
      const r = await fetch('/favicon.ico');
      return [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength];
    });
    assert.equal(icon[0], 200);
    assert.equal(icon[1], 'image/x-icon');
    assert.ok(icon[2] > 0);
    await context.close();
  });

  it("run only the page's own chunk of the pages' code", async () => {
    for (const [path, title, own] of PAGES) {
      const { context, scripts, title: shown } = await load(path, 'en-US');
      assert.equal(shown, title);
      assert.equal(scripts.filter((s) => chunkOf(own).test(s)).length, 1, `${path}: ${scripts.join(' ')}`);
      for (const [, , other] of PAGES) {
        if (other !== own) assert.ok(!scripts.some((s) => chunkOf(other).test(s)), `${path} loaded ${other}: ${scripts.join(' ')}`);
      }
      await context.close();
    }
  });

  it("load the date locale of the page's language alone", async () => {
    const LOCALES = ['cs', 'de', 'es', 'fa-IR', 'fi', 'fr', 'he', 'it', 'ja', 'ko', 'nl', 'pl', 'pt-BR', 'ro', 'ru', 'sv', 'th', 'tr', 'vi', 'zh-CN', 'zh-TW'];
    // English dates are in the shell; another language's locale is a chunk of its own.
    for (const [locale, want] of [['en-US', []], ['de-DE', ['de']], ['es-ES', ['es']], ['sv-SE', ['sv']], ['pt-BR', ['pt-BR']]]) {
      const { context, scripts } = await load('/cad-recordings', locale);
      const loaded = LOCALES.filter((l) => scripts.some((s) => new RegExp(`^/assets/${l}-[\\w-]{8}\\.js$`).test(s)));
      assert.deepEqual(loaded, want, `${locale}: ${scripts.join(' ')}`);
      await context.close();
    }
  });
});
