// Times the XML mapping picker on large templates in headless Chromium: from
// the click to the tree shown, and from each search keystroke to its lines
// shown, measured inside the page; median of OLVARIS_BENCH_ROUNDS openings
// (default 5). The pages come from website/dist through the harness's static
// server; with OLVARIS_PICKER_BASELINE_DIST (an earlier build's dist) both
// builds are timed in turn, so that both see the same machine load.
// Usage: node bench/xmlpicker/bench.mjs [elements ...]   (run_bench.sh builds first)
import { cpus, loadavg } from 'node:os';
import { launch, newContext, startStaticServer } from '../../website/browser-tests/harness.mjs';
import { cadConfig, scriptGraphql } from '../../website/browser-tests/scriptedGraphql.mjs';

const ROUNDS = Number(process.env.OLVARIS_BENCH_ROUNDS ?? 5);
const BASELINE = process.env.OLVARIS_PICKER_BASELINE_DIST;

function templateElements(groups, leaves) {
  const out = [{ id: 'Root-0', name: 'Root', parentId: null, path: '>Root' }];
  let n = 1;
  for (let g = 0; g < groups; g++) {
    const gid = `Incident${g}-${n++}`;
    out.push({ id: gid, name: `Incident${g}`, parentId: 'Root-0', path: `Root>Incident${g}` });
    for (let l = 0; l < leaves; l++) out.push({ id: `F${g}x${l}-${n++}`, name: `Field${g}x${l}`, parentId: gid, path: `Root>Incident${g}>Field${g}x${l}` });
  }
  return out;
}

/** Milliseconds from the click to the first tree line, and from each typed text to its lines. */
async function timePicker(browser, url, elements, typed) {
  const context = await newContext(browser, { viewport: { width: 1200, height: 1000 } });
  try {
    const page = await context.newPage();
    const config = cadConfig('xml');
    await scriptGraphql(page, {
      onRequest: (b) => ({
        body: b.operationName === 'getCadConfig' ? config : b.operationName === 'getXmlElements' ? { data: { xmlElements: { elements } } } : {},
      }),
    });
    await page.goto(url + '/cad-settings');
    await page.locator('[data-mapping="Officer name"] button').waitFor({ timeout: 120_000 });
    // The elements are in and the page is idle.
    await page.waitForLoadState('networkidle');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
    const open = await page.evaluate(
      () =>
        new Promise((done) => {
          const t0 = performance.now();
          document.querySelector('[data-mapping="Officer name"] button').click();
          const check = () => (document.querySelector('[role=treeitem]') ? done(performance.now() - t0) : requestAnimationFrame(check));
          check();
        }),
    );
    const keys = [];
    for (const text of typed) {
      keys.push(
        await page.evaluate(
          (t) =>
            new Promise((done) => {
              const input = document.querySelector('.MuiPopover-paper input');
              const t0 = performance.now();
              const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
              set.call(input, t);
              input.dispatchEvent(new Event('input', { bubbles: true }));
              // Shown: the page has gone idle after the input (every render it caused is in), then the
              // frame that paints it; where the tree tells the text its lines answer (data-query),
              // that text too. The same test for a build without data-query (an earlier one).
              const check = () =>
                requestIdleCallback(() => {
                  const q = document.querySelector('[role=tree]')?.getAttribute('data-query');
                  if (q !== null && q !== undefined && q !== t) check();
                  else requestAnimationFrame(() => done(performance.now() - t0));
                });
              check();
            }),
          text,
        ),
      );
    }
    return { open, keys };
  } finally {
    await context.close();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
};

const sizes = process.argv.slice(2).map(Number);
const servers = [];
const sides = [];
if (BASELINE) {
  servers.push(await startStaticServer({ dist: BASELINE }));
  sides.push(['baseline', servers.at(-1).url]);
}
servers.push(await startStaticServer());
sides.push(['current', servers.at(-1).url]);
const browser = await launch();
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores; median of ${ROUNDS} openings`);
try {
  for (const size of sizes.length ? sizes : [10_001, 100_001]) {
    const groups = Math.round((size - 1) / 100);
    const elements = templateElements(groups, 99);
    // One letter matches nearly every line; the last two a handful.
    const typed = ['f', 'fi', 'fie', `field${groups - 1}x9`, `field${groups - 1}x98`];
    const runs = Object.fromEntries(sides.map(([side]) => [side, []]));
    for (let r = 0; r < ROUNDS; r++) for (const [side, url] of sides) runs[side].push(await timePicker(browser, url, elements, typed));
    const worstKey = {};
    for (const [side] of sides) {
      const rs = runs[side];
      const keys = typed.map((_, k) => median(rs.map((x) => x.keys[k])));
      worstKey[side] = Math.max(...keys);
      console.log(`${side.padEnd(8)} ${elements.length} elements: open ${median(rs.map((x) => x.open)).toFixed(0)} ms; ` +
        `${typed.map((t, k) => `"${t}" ${keys[k].toFixed(0)} ms`).join(', ')} (aim: open under 300 ms, each key under 100 ms)`);
    }
    if (BASELINE) {
      const open = median(runs.current.map((x) => x.open)) / median(runs.baseline.map((x) => x.open));
      console.log(`${' '.repeat(9)}current/baseline: open ${open.toFixed(2)}, slowest key ${(worstKey.current / worstKey.baseline).toFixed(2)}`);
    }
  }
} finally {
  await browser.close();
  for (const s of servers) await s.close();
}
