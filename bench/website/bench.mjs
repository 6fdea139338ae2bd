// Size of the embedded tree (JavaScript gzipped) and the time from navigation
// to a page's first data from the service shown in headless Chromium, median
// of 10 loads with a cold and with a warm cache. The time is the page's own
// clock (performance.now(), which starts at the navigation) at the moment
// the data first is in the document.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { DIST, launch, newContext } from '../../website/browser-tests/harness.mjs';

const LOADS = Number(process.env.OLVARIS_BENCH_LOADS ?? 10);
const BASE = process.env.OLVARIS_WEB_BASE_URL;

function files(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

const all = files(DIST);
const kb = (n) => (n / 1024).toFixed(1);
const gz = (f) => gzipSync(readFileSync(f), { level: 9 }).length;
const sum = (xs) => xs.reduce((s, x) => s + x, 0);
console.log(`embedded tree: ${all.length} files, ${kb(sum(all.map((f) => statSync(f).size)))} KB, ` +
  `${kb(sum(all.map(gz)))} KB gzipped`);
const js = all.filter((f) => f.endsWith('.js'));
for (const f of js) console.log(`  ${relative(DIST, f)}: ${kb(statSync(f).size)} KB, ${kb(gz(f))} KB gzipped`);
// The query editor's script loads only on its own page, "/api/playground".
const editor = (f) => relative(DIST, f).startsWith('assets/playground-');
console.log(`JavaScript gzipped: application ${kb(sum(js.filter((f) => !editor(f)).map(gz)))} KB ` +
  `(aim: under 500 KB for the shell and the four pages), query editor ${kb(sum(js.filter(editor).map(gz)))} KB`);

if (!BASE) {
  console.log('no OLVARIS_WEB_BASE_URL: load times need the running demo (run_bench.sh starts one)');
  process.exit(0);
}

// Each page's first data from the service, as it shows in the document.
const PAGES = [
  ['/cad-recordings', 'a recording row (subscription)', () => document.querySelector('tbody [data-column="dispatchId"]') !== null],
  ['/cad-settings', 'the stored settings', () => document.querySelector('[data-testid="cad-summary"]') !== null],
  ['/connection-file', 'the system name', () => [...document.querySelectorAll('input[type="text"]')].some((i) => i.value !== '')],
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
};

/** Milliseconds from navigation to the heading and to the data, by the page's clock. */
async function load(page, path) {
  await page.goto(BASE + path);
  const h = await page.waitForFunction(() => window.__shownAt && [window.__headingAt, window.__shownAt], undefined,
    { timeout: 120_000 });
  return h.jsonValue();
}

console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);
const browser = await launch();
try {
  for (const [path, what, shown] of PAGES) {
    const cold = [];
    const warm = [];
    for (let i = 0; i < LOADS; i += 1) {
      // Cold: a fresh context has an empty cache.
      const context = await newContext(browser);
      await context.addInitScript((test) => {
        const holds = new Function(`return (${test})()`);
        const look = () => {
          if (window.__headingAt === undefined && document.querySelector('h1')) window.__headingAt = performance.now();
          if (window.__shownAt === undefined && holds()) window.__shownAt = performance.now();
        };
        new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
        // An input's value is a property, not an attribute: look at each frame too.
        const frame = () => {
          look();
          if (window.__shownAt === undefined) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }, shown.toString());
      const page = await context.newPage();
      cold.push(await load(page, path));
      // Warm: the same context again, its cache filled.
      await page.goto('about:blank');
      warm.push(await load(page, path));
      await context.close();
    }
    const f = (runs, k) => {
      const xs = runs.map((r) => r[k]);
      return `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)})`;
    };
    console.log(`${path}, median of ${LOADS} (min-max): ${what} cold ${f(cold, 1)}, warm ${f(warm, 1)}; ` +
      `heading cold ${f(cold, 0)}, warm ${f(warm, 0)}`);
  }
} finally {
  await browser.close();
}
