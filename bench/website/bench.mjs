// Size of the embedded tree (JavaScript gzipped and brotli-compressed) and
// the time from navigation to a page's first data from the service shown in
// headless Chromium, median of 10 loads with a cold and with a warm cache,
// with the JavaScript each load transferred (on the wire and unpacked). The
// time is the page's own clock (performance.now(), which starts at the
// navigation) at the moment the data first is in the document. With
// OLVARIS_WEB_BASELINE_URL (an earlier build's demo) both are loaded in turn.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { DIST, launch, newContext } from '../../website/browser-tests/harness.mjs';

const LOADS = Number(process.env.OLVARIS_BENCH_LOADS ?? 10);
const BASE = process.env.OLVARIS_WEB_BASE_URL;
const BASELINE = process.env.OLVARIS_WEB_BASELINE_URL;

function files(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

const all = files(DIST);
const kb = (n) => (n / 1024).toFixed(1);
const gz = (f) => gzipSync(readFileSync(f), { level: 9 }).length;
const br = (f) =>
  brotliCompressSync(readFileSync(f), { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 24 } })
    .length;
const sum = (xs) => xs.reduce((s, x) => s + x, 0);
console.log(`embedded tree: ${all.length} files, ${kb(sum(all.map((f) => statSync(f).size)))} KB, ` +
  `${kb(sum(all.map(gz)))} KB gzipped`);
const js = all.filter((f) => f.endsWith('.js'));
for (const f of js) {
  console.log(`  ${relative(DIST, f)}: ${kb(statSync(f).size)} KB, ${kb(gz(f))} KB gzipped, ${kb(br(f))} KB brotli`);
}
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
async function load(page, url) {
  await page.goto(url);
  const h = await page.waitForFunction(() => window.__shownAt && [window.__headingAt, window.__shownAt], undefined,
    { timeout: 120_000 });
  return h.jsonValue();
}

console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);
const SIDES = BASELINE ? [['baseline', BASELINE], ['current', BASE]] : [['current', BASE]];

/** The JavaScript this load fetched: bytes on the wire (0 from the cache) and unpacked, in KB. */
const scriptBytes = (page) =>
  page.evaluate(() => {
    const js = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.endsWith('.js'));
    const sum = (k) => js.reduce((s, e) => s + e[k], 0) / 1024;
    return { files: js.length, wire: sum('transferSize'), body: sum('encodedBodySize'), unpacked: sum('decodedBodySize') };
  });

const browser = await launch();
try {
  for (const [path, what, shown] of PAGES) {
    const runs = Object.fromEntries(SIDES.map(([side]) => [side, { cold: [], warm: [], coldJs: [], warmJs: [] }]));
    for (let i = 0; i < LOADS; i += 1) {
      // The sides in turn, so that both see the same machine load.
      for (const [side, base] of SIDES) {
        const r = runs[side];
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
        r.cold.push(await load(page, base + path));
        r.coldJs.push(await scriptBytes(page));
        // Warm: the same context again, its cache filled.
        await page.goto('about:blank');
        r.warm.push(await load(page, base + path));
        r.warmJs.push(await scriptBytes(page));
        await context.close();
      }
    }
    const f = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)})`;
    const bytes = (js) =>
      `${median(js.map((j) => j.files))} files, ${median(js.map((j) => j.wire)).toFixed(1)} KB on the wire ` +
      `(bodies ${median(js.map((j) => j.body)).toFixed(1)} KB, unpacked ${median(js.map((j) => j.unpacked)).toFixed(1)} KB)`;
    for (const [side] of SIDES) {
      const r = runs[side];
      console.log(`${side.padEnd(8)} ${path}, median of ${LOADS} (min-max): ${what} ` +
        `cold ${f(r.cold.map((x) => x[1]))}, warm ${f(r.warm.map((x) => x[1]))}; ` +
        `heading cold ${f(r.cold.map((x) => x[0]))}, warm ${f(r.warm.map((x) => x[0]))}`);
      console.log(`${' '.repeat(9)}JavaScript cold: ${bytes(r.coldJs)}; warm: ${bytes(r.warmJs)}`);
    }
    if (BASELINE) {
      const ratio = (k) => (median(runs.current[k].map((x) => x[1])) / median(runs.baseline[k].map((x) => x[1]))).toFixed(2);
      console.log(`${' '.repeat(9)}current/baseline, first data: cold ${ratio('cold')}, warm ${ratio('warm')}`);
    }
  }
} finally {
  await browser.close();
}
