// Runs in website/'s packages under recordings_service.sh, on the loaded
// million dispatches. Each round: one change on the page, then the time
// until the new rows are on screen (the overlay gone and the new
// rows rendered), measured with animation-frame polling in the page. The
// search figure is from the subscription going out (after the 300 ms pause
// the box waits for); the others from the click.
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.cwd(), 'package.json'));
const { chromium } = require('playwright-core');

const ROUNDS = Number(process.env.OLVARIS_BENCH_ROUNDS ?? 20);
const BASE = process.env.OLVARIS_WEB_BASE_URL;

const browser = await chromium.launch({ executablePath: process.env.OLVARIS_CHROMIUM ?? '/usr/bin/chromium', headless: true });
const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1600, height: 1000 } });
const page = await context.newPage();
let lastSubscribe = 0;
page.on('websocket', (ws) =>
  ws.on('framesent', (f) => {
    const m = JSON.parse(String(f.payload));
    if (m.type === 'subscribe' && m.payload.operationName === 'getCadRecordings') lastSubscribe = Date.now();
  }),
);

// Until the overlay of awaited rows has come and gone: the new rows are
// rendered in the same commit that takes it away.
async function shown() {
  await page.waitForFunction(
    () => {
      const busy = document.querySelector('[aria-busy="true"]') !== null;
      if (busy) window.__sawBusy = true;
      return window.__sawBusy === true && !busy;
    },
    undefined,
    { polling: 'raf', timeout: 120_000 },
  );
  return Date.now();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function openFresh() {
  await page.goto(BASE + '/cad-recordings');
  await page.getByText('1000000 recordings').waitFor({ timeout: 300_000 });
}

const results = {};
async function measure(name, change) {
  await openFresh();
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.evaluate(() => {
      window.__sawBusy = false;
    });
    const t0 = await change(i);
    times.push((await shown()) - t0);
  }
  results[name] = times;
  console.log(`${name.padEnd(14)} median ${median(times).toFixed(0)} ms  (min ${Math.min(...times)}, max ${Math.max(...times)})`);
}

const t0 = Date.now();
await openFresh();
console.log(`first rows of 1,000,000 dispatches shown ${Date.now() - t0} ms after the page was opened`);

await measure('search text', async (i) => {
  lastSubscribe = 0;
  await page.getByRole('textbox', { name: 'Search' }).fill(`officer ${(i * 7) % 200}`);
  const typed = Date.now();
  while (!lastSubscribe) await new Promise((r) => setTimeout(r, 5));
  console.log(`  search ${i}: subscription ${lastSubscribe - typed} ms after the text`);
  return lastSubscribe;
});

await measure('officer', async (i) => {
  await page.getByTestId('officers').click();
  const option = page.getByRole('option', { name: `Officer ${i * 9 + 1}`, exact: true });
  await option.scrollIntoViewIfNeeded();
  const t = Date.now();
  await option.click();
  await page.keyboard.press('Escape');
  return t;
});

await measure('sort click', async (i) => {
  const columns = ['officer', 'dispatchId', 'dispatchTime', 'clearanceTime', 'eventStartTime', 'caseNumber', 'category'];
  const label = page.locator(`thead [data-column="${columns[Math.floor(i / 2) % columns.length]}"]`);
  const t = Date.now();
  await label.click();
  return t;
});

await measure('next page', async () => {
  const t = Date.now();
  await page.getByRole('button', { name: 'next page' }).click();
  return t;
});

console.log(JSON.stringify({ rounds: ROUNDS, medians: Object.fromEntries(Object.entries(results).map(([k, v]) => [k, median(v)])) }));
await browser.close();
