// Size of the embedded tree (JavaScript gzipped) and the time from navigation
// to a page's first content in headless Chromium, median of 10 loads with a
// cold and with a warm cache. Until the pages fetch data over GraphQL the
// "first content" is the page's heading.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { DIST, heading, launch, newContext, target } from '../../website/browser-tests/harness.mjs';

const LOADS = 10;

function files(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

const all = files(DIST);
const js = all.filter((f) => f.endsWith('.js'));
const kb = (n) => (n / 1024).toFixed(1);
const treeBytes = all.reduce((s, f) => s + statSync(f).size, 0);
console.log(`embedded tree: ${all.length} files, ${kb(treeBytes)} KB`);
// The query editor's script loads only on its own page, "/api/playground".
const editor = (f) => relative(DIST, f).startsWith('assets/playground-');
const jsGz = { app: 0, editor: 0 };
for (const f of js) {
  const raw = readFileSync(f);
  const gz = gzipSync(raw, { level: 9 }).length;
  jsGz[editor(f) ? 'editor' : 'app'] += gz;
  console.log(`  ${relative(DIST, f)}: ${kb(raw.length)} KB, ${kb(gz)} KB gzipped`);
}
console.log(`JavaScript gzipped: application ${kb(jsGz.app)} KB (aim: under 500 KB), query editor ${kb(jsGz.editor)} KB`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
};

const site = await target();
const browser = await launch();
try {
  for (const path of ['/cad-recordings', '/snapshots']) {
    const cold = [];
    const warm = [];
    for (let i = 0; i < LOADS; i += 1) {
      // Cold: a fresh context has an empty cache.
      const context = await newContext(browser);
      const page = await context.newPage();
      let t = Date.now();
      await page.goto(site.url + path);
      await heading(page);
      cold.push(Date.now() - t);
      // Warm: the same context again, its cache filled.
      await page.goto('about:blank');
      t = Date.now();
      await page.goto(site.url + path);
      await heading(page);
      warm.push(Date.now() - t);
      await context.close();
    }
    console.log(`${path}: navigation to heading, median of ${LOADS}: cold ${median(cold)} ms, warm ${median(warm)} ms`);
  }
} finally {
  await browser.close();
  await site.close();
}
