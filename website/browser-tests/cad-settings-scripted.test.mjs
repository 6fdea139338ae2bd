// The CAD settings page over a scripted GraphQL service: large templates,
// the wizard's format change, template refusals, coded errors at their
// fields and the keyboard paths, where the real service cannot be steered.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { heading, newContext, siteAndBrowser } from './harness.mjs';
import { cadConfig, scriptGraphql } from './scriptedGraphql.mjs';
import { until } from './until.mjs';

const SCRIPTED_ONLY = { skip: process.env.OLVARIS_WEB_BASE_URL ? 'runs on the static pages' : false };
const web = siteAndBrowser({ when: () => !SCRIPTED_ONLY.skip });

const MAPPING_LABELS = ['Officer name', 'Dispatch ID', 'Category', 'Dispatch time', 'Clearance time', 'Case number'];
const LEAVES = ['Officer', 'Id', 'Category', 'Dispatched', 'Cleared', 'Case'];

/** Elements as the service lists them: Root, `groups` Incident elements, `leaves` leaves in each. */
export function templateElements(groups, leaves) {
  const out = [{ id: 'Root-0', name: 'Root', parentId: null, path: '>Root' }];
  let n = 1;
  for (let g = 0; g < groups; g++) {
    const gid = `Incident${g}-${n++}`;
    out.push({ id: gid, name: `Incident${g}`, parentId: 'Root-0', path: `Root>Incident${g}` });
    for (let l = 0; l < leaves; l++) {
      const name = l < LEAVES.length && g === 0 ? LEAVES[l] : `Field${g}x${l}`;
      out.push({ id: `${name}-${n++}`, name, parentId: gid, path: `Root>Incident${g}>${name}` });
    }
  }
  return out;
}

const SMALL = templateElements(1, LEAVES.length);
const xmlConfig = () => {
  const c = cadConfig('xml');
  c.data.cadConfig.config.fileName = '';
  c.data.cadConfig.config.csvDelimiter = '';
  c.data.cadConfig.config.cadMappings = Object.fromEntries(
    Object.keys(c.data.cadConfig.config.cadMappings).map((k, i) => [k, `Root>Incident0>${LEAVES[i]}`]),
  );
  return c;
};

/**
 * The settings page over a scripted service. `answers` maps an operation to
 * its answer body (or a function of the request); unknown operations get {}.
 */
async function openSettings(answers) {
  const context = await newContext(web.browser, { viewport: { width: 1200, height: 1000 } });
  const page = await context.newPage();
  const gql = await scriptGraphql(page, {
    onRequest: (b) => {
      const a = answers[b.operationName];
      return { body: typeof a === 'function' ? a(b) : (a ?? {}) };
    },
  });
  await page.goto(web.site.url + '/cad-settings');
  await heading(page);
  const sent = (name) => gql.requests.filter((r) => r.operationName === name);
  return { context, page, gql, sent };
}

const echoConfig = (b) => ({ data: { setCadConfig: { config: { ...b.variables.config }, isRunning: true } } });
const pickerIn = (scope, label) => scope.locator(`[data-mapping="${label}"] button`);

describe('XML mapping picker (scripted service)', SCRIPTED_ONLY, () => {
  it('renders only the lines in view of a 10,001-element template and is driven from the keyboard', async (t) => {
    const elements = templateElements(100, 99);
    assert.equal(elements.length, 10_001);
    const { context, page } = await openSettings({
      getCadConfig: xmlConfig(),
      getXmlElements: { data: { xmlElements: { elements } } },
    });
    const picker = pickerIn(page, 'Officer name');
    await picker.waitFor();
    const started = Date.now();
    await picker.click();
    const tree = page.getByRole('tree');
    await tree.getByRole('treeitem').first().waitFor();
    t.diagnostic(`open: ${Date.now() - started} ms`);
    // The first element's whole branch is open: every line counts, few exist.
    assert.equal(await tree.getAttribute('data-rows'), '10001');
    const rendered = await tree.getByRole('treeitem').count();
    assert.ok(rendered < 60, `${rendered} lines rendered`);
    // The current mapping's leaf carries the check mark.
    assert.equal(await tree.locator('[data-path]:has([aria-label="current"])').getAttribute('data-path'), 'Root>Incident0>Officer');

    // Search, then the arrows into the tree and Enter on a leaf.
    const search = page.getByPlaceholder('Search');
    await search.fill('field57x98');
    await until('search shown', async () => (await tree.getAttribute('data-rows')) === '3');
    assert.deepEqual(
      await tree.locator('[data-path]').evaluateAll((l) => l.map((e) => e.getAttribute('data-path'))),
      ['>Root', 'Root>Incident57', 'Root>Incident57>Field57x98'],
    );
    await search.press('ArrowDown');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.locator('.MuiPopover-paper').waitFor({ state: 'hidden' });
    assert.equal(await picker.textContent(), 'Field57x98');

    // Space chooses too; a branch opens and closes with the arrows.
    await pickerIn(page, 'Dispatch ID').click();
    await tree.waitFor();
    await page.getByPlaceholder('Search').press('ArrowDown');
    await page.keyboard.press('ArrowDown'); // Incident0
    await page.keyboard.press('ArrowLeft'); // closes it
    await until('branch closed', async () => (await tree.getAttribute('data-rows')) === String(10_001 - 99));
    await page.keyboard.press('ArrowRight'); // opens it
    await page.keyboard.press('ArrowRight'); // to its first child
    await page.keyboard.press('ArrowDown'); // Id
    await page.keyboard.press(' ');
    await page.locator('.MuiPopover-paper').waitFor({ state: 'hidden' });
    assert.equal(await pickerIn(page, 'Dispatch ID').textContent(), 'Id');
    await context.close();
  });

  it('opens and searches a 100,001-element template with the lines in view only', async (t) => {
    const elements = templateElements(1000, 99);
    assert.equal(elements.length, 100_001);
    const { context, page } = await openSettings({
      getCadConfig: xmlConfig(),
      getXmlElements: { data: { xmlElements: { elements } } },
    });
    const picker = pickerIn(page, 'Officer name');
    await picker.waitFor();
    let started = Date.now();
    await picker.click();
    const tree = page.getByRole('tree');
    await tree.getByRole('treeitem').first().waitFor();
    t.diagnostic(`open: ${Date.now() - started} ms`);
    assert.ok((await tree.getByRole('treeitem').count()) < 60);
    const search = page.getByPlaceholder('Search');
    await search.click();
    for (const [typed, rows] of [
      ['f', null],
      ['fi', null],
      ['field999x9', 1 + 1 + 10],
      ['field999x98', 3],
    ]) {
      started = Date.now();
      await search.fill(typed);
      if (rows !== null) await until(`"${typed}" shown`, async () => (await tree.getAttribute('data-rows')) === String(rows));
      else await until(`"${typed}" shown`, async () => (await search.inputValue()) === typed);
      t.diagnostic(`search "${typed}": ${Date.now() - started} ms`);
    }
    assert.ok((await tree.getByRole('treeitem').count()) <= 12);
    await context.close();
  });
});

describe('setup wizard (scripted service)', SCRIPTED_ONLY, () => {
  const HEADERS = ['Officer', 'Dispatch', 'Category', 'Dispatched', 'Cleared', 'Case'];

  it('switching from CSV to XML clears the mappings; XML mappings must name paths of the uploaded template', async () => {
    const off = cadConfig('csv');
    off.data.cadConfig.config.isEnabled = false;
    const { context, page, sent } = await openSettings({
      getCadConfig: off,
      setCadConfig: echoConfig,
      getCsvHeaders: { data: { csvHeaders: { headers: HEADERS } } },
      writeXmlTemplateFile: { data: { writeXmlTemplateFile: { success: true } } },
      getXmlElements: { data: { xmlElements: { elements: SMALL } } },
    });
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    const next = dialog.getByRole('button', { name: 'Next' });
    await dialog.getByLabel('CSV', { exact: true }).check();
    await next.click();
    await dialog.getByLabel('Folder with CAD file').fill('/cad');
    await dialog.getByLabel('CAD file name').fill('dispatch.csv');
    await dialog.getByLabel('Column separator').click();
    await page.getByRole('option', { name: ',', exact: true }).click();
    await next.click();
    for (const [i, label] of MAPPING_LABELS.entries()) {
      await dialog.getByLabel(label).fill(HEADERS[i]);
      await page.getByRole('option', { name: HEADERS[i], exact: true }).click();
    }
    assert.equal(await dialog.getByRole('button', { name: 'Finish' }).isDisabled(), false);

    await dialog.getByRole('button', { name: 'Previous' }).click();
    await dialog.getByRole('button', { name: 'Previous' }).click();
    await dialog.getByLabel('XML', { exact: true }).check();
    await next.click();
    await next.click();
    await dialog.getByText('Upload XML Template').waitFor();
    for (const label of MAPPING_LABELS) assert.equal(await pickerIn(dialog, label).textContent(), 'Select a value');
    await dialog.getByTestId('xml-template-input').setInputFiles({
      name: 'template.xml',
      mimeType: 'text/xml',
      buffer: Buffer.from('<Root><Incident0><Officer/></Incident0></Root>'),
    });
    await dialog.getByTestId('xml-template-name').waitFor();
    const finish = dialog.getByRole('button', { name: 'Finish' });
    assert.equal(await finish.isDisabled(), true);
    for (const [i, label] of MAPPING_LABELS.entries()) {
      await pickerIn(dialog, label).click();
      await page.getByRole('tree').getByText(LEAVES[i], { exact: true }).click();
      await page.locator('.MuiPopover-paper').waitFor({ state: 'hidden' });
    }
    await finish.click();
    await dialog.waitFor({ state: 'hidden' });
    const last = sent('setCadConfig').at(-1).variables.config;
    assert.equal(last.fileFormat, 'xml');
    assert.deepEqual(Object.values(last.cadMappings), LEAVES.map((l) => `Root>Incident0>${l}`));
    await context.close();
  });

  it('a file that is no XML is refused at the upload, without the check mark and unsent', async () => {
    const off = cadConfig('xml');
    off.data.cadConfig.config.isEnabled = false;
    const { context, page, sent } = await openSettings({
      getCadConfig: off,
      setCadConfig: echoConfig,
      writeXmlTemplateFile: { data: { writeXmlTemplateFile: { success: true } } },
      getXmlElements: { data: { xmlElements: { elements: SMALL } } },
    });
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    await dialog.getByLabel('XML', { exact: true }).check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByLabel('Folder with CAD file').fill('/cad');
    await dialog.getByRole('button', { name: 'Next' }).click();
    const input = dialog.getByTestId('xml-template-input');
    await input.setInputFiles({ name: 'data.csv', mimeType: 'text/xml', buffer: Buffer.from('Officer,Dispatch\nAnn,1\n') });
    await dialog.getByText('XML template file is not valid, upload a valid XML file.').waitFor();
    await page.locator('.MuiSnackbar-root', { hasText: 'Failed to save XML template' }).waitFor();
    assert.equal(await dialog.getByTestId('xml-template-name').count(), 0);
    assert.equal(sent('writeXmlTemplateFile').length, 0);
    await context.close();
  });
});

describe('settings page (scripted service)', SCRIPTED_ONLY, () => {
  it('a new template that lacks mapped paths marks those mappings', async () => {
    let elements = SMALL;
    const { context, page } = await openSettings({
      getCadConfig: xmlConfig(),
      writeXmlTemplateFile: { data: { writeXmlTemplateFile: { success: true } } },
      getXmlElements: () => ({ data: { xmlElements: { elements } } }),
    });
    await pickerIn(page, 'Officer name').waitFor();
    assert.equal(await page.getByTestId('mapping-missing').count(), 0);
    // The new template has Officer and Case only.
    elements = SMALL.filter((e) => !['Id', 'Category', 'Dispatched', 'Cleared'].includes(e.name));
    await page.getByRole('button', { name: 'menu' }).click();
    await page.getByRole('menuitem', { name: 'Upload new XML template file' }).click();
    await page.getByTestId('xml-template-input').setInputFiles({
      name: 'new.xml',
      mimeType: 'text/xml',
      buffer: Buffer.from('<Root><Incident0><Officer/><Case/></Incident0></Root>'),
    });
    await until('missing marked', async () => (await page.getByTestId('mapping-missing').count()) === 4);
    const marked = await page
      .locator('[data-mapping]:has([data-testid="mapping-missing"])')
      .evaluateAll((l) => l.map((e) => e.getAttribute('data-mapping')));
    assert.deepEqual(marked, ['Dispatch ID', 'Category', 'Dispatch time', 'Clearance time']);
    await context.close();
  });

  it('coded errors of the configuration and of a failed save show at their fields', async () => {
    const config = cadConfig('csv');
    const { context, page } = await openSettings({
      getCadConfig: { ...config, errors: [{ message: 'no folder', extensions: { code: 'CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST' } }] },
      getCsvHeaders: { data: { csvHeaders: { headers: ['Officer'] } } },
      setCadConfig: {
        data: { setCadConfig: null },
        errors: [{ message: 'no file', extensions: { code: 'CONFIG_CAD_FILE_DOES_NOT_EXIST' } }],
      },
    });
    const summary = page.getByTestId('cad-summary');
    await summary.getByText('Folder does not exist').waitFor();
    await page.getByRole('button', { name: 'Apply' }).click();
    await summary.getByText('File does not exist').waitFor();
    assert.equal(await summary.getByText('Folder does not exist').count(), 0);
    await context.close();
  });
});

describe('not running (scripted service)', SCRIPTED_ONLY, () => {
  it('the reason a start failed shows in the bar while the start is tried again, and goes once it runs', async () => {
    const down = cadConfig('csv');
    Object.assign(down.data.cadConfig, { isRunning: false, notRunningReason: 'failed to get database user data: not connected' });
    const up = cadConfig('csv');
    up.data.cadConfig.notRunningReason = null;
    let answer = down;
    const { context, page } = await openSettings({
      getCadConfig: () => answer,
      getCsvHeaders: { data: { csvHeaders: { headers: ['Officer'] } } },
    });
    const reason = page.getByTestId('not-running-reason');
    await reason.waitFor();
    assert.equal(
      await reason.textContent(),
      'Reason: failed to get database user data: not connected. Starting it again is tried on its own.',
    );
    assert.equal(await page.getByRole('alert').filter({ has: reason }).count(), 1, 'inside the not-running bar');
    answer = up;
    await page.reload();
    await heading(page);
    await page.getByTestId('cad-summary').waitFor();
    assert.equal(await reason.count(), 0);
    await context.close();
  });
});

describe('wizard and reconnect details (scripted service)', SCRIPTED_ONLY, () => {
  const FOLDER_MISSING = { data: { setCadConfig: null }, errors: [{ message: 'x', extensions: { code: 'CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST' } }] };

  it('a field message goes once the field is corrected; credentials of a share switched off are not sent', async () => {
    const off = cadConfig('csv');
    off.data.cadConfig.config.isEnabled = false;
    const { context, page, sent } = await openSettings({ getCadConfig: off, setCadConfig: FOLDER_MISSING });
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    await dialog.getByLabel('XML', { exact: true }).check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByLabel('Shared network drive').check();
    await dialog.getByLabel('Username for login to network drive').fill('reader');
    await dialog.getByLabel('Password for login to network drive').fill('secret');
    await dialog.getByLabel('Shared network drive').uncheck();
    await dialog.getByLabel('Folder with CAD file').fill('/nowhere');
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByText('Folder does not exist').waitFor();
    const config = sent('setCadConfig').at(-1).variables.config;
    assert.deepEqual([config.isNetworkDrive, config.userName, config.password], [false, '', '']);
    await dialog.getByLabel('Folder with CAD file').fill('/cad');
    await dialog.getByText('Folder does not exist').waitFor({ state: 'detached' });
    await context.close();
  });

  it('"Update" in the reconnect dialog keeps it open when the save fails', async () => {
    const share = cadConfig('csv');
    Object.assign(share.data.cadConfig.config, { isNetworkDrive: true, userName: 'reader', password: btoa('old') });
    share.data.cadConfig.isRunning = false;
    const { context, page } = await openSettings({
      getCadConfig: share,
      getCsvHeaders: { data: { csvHeaders: { headers: ['Officer'] } } },
      setCadConfig: { data: { setCadConfig: null }, errors: [{ message: 'x', extensions: { code: 'CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION' } }] },
    });
    await page.getByRole('button', { name: 'Reconnect' }).click();
    const dialog = page.getByRole('dialog', { name: 'Enter credentials for shared network drive' });
    await dialog.getByLabel('Password for login to network drive').fill('wrong');
    await dialog.getByRole('button', { name: 'Update' }).click();
    await page.locator('.MuiSnackbar-root', { hasText: 'Failed to save setting' }).waitFor();
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.getByLabel('Password for login to network drive').inputValue(), 'wrong');
    await context.close();
  });
});
