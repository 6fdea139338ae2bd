// Times the XML mapping picker on large templates in headless Chromium:
// from the click to the tree shown, and from each search keystroke to its
// lines shown, measured inside the page. Not a test: run by hand,
//   node browser-tests/xml_picker_bench.mjs [elements ...]
// against website/dist (served by the harness's static server).
import { launch, newContext, startStaticServer } from './harness.mjs';
import { cadConfig, scriptGraphql } from './scriptedGraphql.mjs';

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

const sizes = process.argv.slice(2).map(Number);
const site = await startStaticServer();
const browser = await launch();
try {
  for (const size of sizes.length ? sizes : [10_001, 100_001]) {
    const groups = Math.round((size - 1) / 100);
    const elements = templateElements(groups, 99);
    const context = await newContext(browser, { viewport: { width: 1200, height: 1000 } });
    const page = await context.newPage();
    const config = cadConfig('xml');
    await scriptGraphql(page, {
      onRequest: (b) => ({
        body: b.operationName === 'getCadConfig' ? config : b.operationName === 'getXmlElements' ? { data: { xmlElements: { elements } } } : {},
      }),
    });
    await page.goto(site.url + '/cad-settings');
    await page.locator('[data-mapping="Officer name"] button').waitFor();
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
    for (const typed of ['f', 'fi', 'fie', `field${groups - 1}x9`, `field${groups - 1}x98`]) {
      keys.push([
        typed,
        await page.evaluate(
          (text) =>
            new Promise((done) => {
              const input = document.querySelector('.MuiPopover-paper input');
              const tree = document.querySelector('[role=tree]');
              const before = tree.getAttribute('data-rows');
              const t0 = performance.now();
              const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
              set.call(input, text);
              input.dispatchEvent(new Event('input', { bubbles: true }));
              let frames = 0;
              // Shown: the line count changed (or, when it stays, two frames later).
              const check = () => {
                const now = document.querySelector('[role=tree]')?.getAttribute('data-rows');
                frames++;
                if (now !== before || frames > 2) requestAnimationFrame(() => done(performance.now() - t0));
                else requestAnimationFrame(check);
              };
              requestAnimationFrame(check);
            }),
          typed,
        ),
      ]);
    }
    console.log(`${elements.length} elements: open ${open.toFixed(0)} ms; ${keys.map(([k, ms]) => `"${k}" ${ms.toFixed(0)} ms`).join(', ')}`);
    await context.close();
  }
} finally {
  await browser.close();
  await site.close();
}
