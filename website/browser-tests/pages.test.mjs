// The pages in a real browser: routes, languages, dates, theme, polyfill.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { heading, newContext, siteAndBrowser } from './harness.mjs';

const web = siteAndBrowser();

async function open(path, options) {
  const context = await newContext(web.browser, options);
  const page = await context.newPage();
  await page.goto(web.site.url + path);
  return { context, page };
}

describe('routes', () => {
  for (const [path, title] of [
    ['/cad-recordings', 'CAD recordings.'],
    ['/cad-settings', 'CAD integration.'],
    ['/connection-file', 'Connection file.'],
    ['/snapshots', 'Snapshots.'],
  ]) {
    it(`${path} shows its page`, async () => {
      const { context, page } = await open(path);
      assert.equal(await heading(page), title);
      await context.close();
    });
  }

  it('"/" is not found: there is no start page', async () => {
    const { context, page } = await open('/');
    await page.getByText('404 Not Found').waitFor();
    assert.equal(await page.locator('h1').count(), 0);
    await context.close();
  });

  it('any other path is the router\'s not-found error', async () => {
    // Moved to in the page, as a link would, so that it is the router that answers.
    const { context, page } = await open('/snapshots');
    await heading(page);
    await page.evaluate(() => {
      window.history.pushState(null, '', '/foo');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.getByText('404 Not Found').waitFor();
    await context.close();
  });
});

// The "From" date input of the recordings page's time filter.
async function fromDate(page) {
  await page.getByTestId('time-filter').click();
  return page.getByLabel('From', { exact: true });
}

describe('languages and dates', () => {
  it('a Spanish browser gets the Spanish snapshot texts, "Aplicar", and empty CAD labels', async () => {
    const { context, page } = await open('/snapshots', { locale: 'es-ES' });
    assert.equal(await heading(page), 'Instantáneas.');
    await page.getByRole('button', { name: 'Aplicar' }).waitFor();
    // The chosen language is kept for the next visit.
    assert.equal(await page.evaluate(() => window.localStorage.getItem('i18next')), 'es-ES');
    await page.goto(web.site.url + '/cad-settings');
    assert.equal(await heading(page), '.');
    await context.close();
  });

  it('a Swedish browser gets English texts with Swedish dates', async () => {
    const { context, page } = await open('/cad-recordings', { locale: 'sv-SE' });
    assert.equal(await heading(page), 'CAD recordings.');
    const from = await fromDate(page);
    assert.equal(await from.getAttribute('placeholder'), 'YYYY-MM-DD');
    await context.close();

    const en = await open('/cad-recordings', { locale: 'en-US' });
    assert.equal(await (await fromDate(en.page)).getAttribute('placeholder'), 'MM/DD/YYYY');
    await en.context.close();
  });

  it('a date pattern set by another page of the origin applies at once, an unusable one falls back', async () => {
    const { context, page } = await open('/cad-recordings');
    const from = await fromDate(page);
    assert.equal(await from.getAttribute('placeholder'), 'MM/DD/YYYY');
    const other = await context.newPage();
    await other.goto(web.site.url + '/snapshots');
    await heading(other);
    // The embedding client stores Windows-style patterns.
    await other.evaluate(() => window.localStorage.setItem('dateTimeFormat.shortDate', 'dd.MM.yyyy'));
    await page.waitForFunction(() => document.querySelector('input[placeholder="DD.MM.YYYY"]') !== null);
    await other.evaluate(() => window.localStorage.setItem('dateTimeFormat.shortDate', '"broken'));
    await page.waitForFunction(() => document.querySelector('input[placeholder="MM/DD/YYYY"]') !== null);
    await context.close();
  });

  it('?lng= comes before the browser language, and markup in it is ignored', async () => {
    const a = await open('/snapshots?lng=es', { locale: 'en-US' });
    assert.equal(await heading(a.page), 'Instantáneas.');
    await a.context.close();
    const b = await open('/snapshots?lng=%3Cscript%3E', { locale: 'es-ES' });
    assert.equal(await heading(b.page), 'Instantáneas.');
    await b.context.close();
  });

  it('a language chosen by another page of the origin applies at once', async () => {
    const { context, page } = await open('/snapshots');
    assert.equal(await heading(page), 'Snapshots.');
    const other = await context.newPage();
    await other.goto(web.site.url + '/connection-file');
    await heading(other);
    await other.evaluate(() => window.localStorage.setItem('i18next', 'es'));
    await page.locator('h1', { hasText: 'Instantáneas.' }).waitFor();
    await context.close();
  });
});

describe('theme', () => {
  const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

  it('is dark by default and turns light at once when another page sets "theme"', async () => {
    const { context, page } = await open('/snapshots');
    await heading(page);
    const dark = await background(page);
    const other = await context.newPage();
    await other.goto(web.site.url + '/cad-settings');
    await heading(other);
    await other.evaluate(() => window.localStorage.setItem('theme', 'light'));
    await page.waitForFunction((was) => getComputedStyle(document.body).backgroundColor !== was, dark);
    assert.equal(await background(page), 'rgb(245, 245, 245)');
    assert.equal(dark, 'rgb(30, 31, 34)');
    // The brand-coloured full stop after the heading.
    const stop = await page.locator('h1 span').evaluate((e) => getComputedStyle(e).color);
    assert.equal(stop, 'rgb(255, 204, 51)');
    await context.close();
  });
});

describe('fetch polyfill', () => {
  it('is loaded only by a browser without fetch', async () => {
    for (const withFetch of [true, false]) {
      const context = await newContext(web.browser);
      if (!withFetch) await context.addInitScript(() => delete window.fetch);
      const page = await context.newPage();
      const scripts = [];
      page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
      await page.goto(web.site.url + '/snapshots');
      assert.equal(await heading(page), 'Snapshots.');
      const polyfill = scripts.filter((s) => /^\/assets\/fetch-[\w-]+\.js$/.test(s));
      assert.equal(polyfill.length, withFetch ? 0 : 1, scripts.join(' '));
      await context.close();
    }
  });
});
