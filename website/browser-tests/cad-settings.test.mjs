// The CAD settings page against the running service, its simulated Stavelin
// server, PostgreSQL and NATS, through the front that adds the user token.
// Needs the run that tests/website/cad_settings_setup.sh prepares (a stored
// share setting whose password the share refuses, the share stand-in, the
// CAD folder); elsewhere it is skipped. The tests run in order, each from the
// state the one before left.
import assert from 'node:assert/strict';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { gql as gqlFrom, heading, launch, newContext, target } from './harness.mjs';
import { opened, stubWindowOpen } from './scriptedGraphql.mjs';
import { until } from './until.mjs';

const CAD_DIR = process.env.OLVARIS_WEB_CAD_DIR;
const XML_DIR = process.env.OLVARIS_WEB_XML_DIR;
const SHARE_DIR = process.env.OLVARIS_WEB_SHARE_DIR;
const JOURNAL = process.env.OLVARIS_SIM_JOURNAL;
const skip = !CAD_DIR || !process.env.OLVARIS_WEB_BASE_URL ? 'needs the CAD settings service run' : false;

// The share's password (its Latin-1 bytes are what the stand-in expects), the
// one stored at the start, and their stored forms.
const SHARE_PASSWORD = 'pässwörd';
const OLD_PASSWORD = 'old-secret';
const SECRETS = [
  SHARE_PASSWORD,
  OLD_PASSWORD,
  Buffer.from(SHARE_PASSWORD, 'latin1').toString('base64'),
  Buffer.from(OLD_PASSWORD, 'latin1').toString('base64'),
  encodeURIComponent(SHARE_PASSWORD),
  'wrong-one',
  Buffer.from('wrong-one').toString('base64'),
];

const HEADER = 'Officer,officerId,Case,Dispatch,Category,Dispatched,Cleared\n';
const TEMPLATE_SMALL = '<Root><Incident><Officer>Ann Carter</Officer></Incident></Root>';
const TEMPLATE = `<?xml version="1.0" encoding="UTF-8"?>
<Root><Incident><Officer>Ann Carter</Officer><Id>X1</Id><Category>Theft</Category>
<Dispatched>2026-01-10T08:00:00Z</Dispatched><Cleared>2026-01-10T09:00:00Z</Cleared><Case>C-9</Case></Incident></Root>`;

let site;
let browser;
let context;
let page;
const consoleLines = [];
const urls = [];
const operations = [];
/** The config variable of every setCadConfig sent. */
const configsSent = [];

before(async () => {
  if (skip) return;
  site = await target();
  browser = await launch();
  context = await newContext(browser, { viewport: { width: 1200, height: 1000 } });
  await stubWindowOpen(context);
  context.on('console', (m) => consoleLines.push(m.text()));
  context.on('weberror', (e) => consoleLines.push(String(e.error())));
  context.on('request', (r) => {
    urls.push(r.url());
    if (new URL(r.url()).pathname === '/api/graphql' && r.method() === 'POST') {
      const body = r.postDataJSON();
      operations.push(body?.operationName);
      if (body?.operationName === 'setCadConfig') configsSent.push(body.variables.config);
    }
  });
  page = await context.newPage();
});

after(async () => {
  await context?.close();
  await browser?.close();
  await site?.close();
});

async function openSettings() {
  await page.goto(site.url + '/cad-settings');
  assert.equal(await heading(page), 'CAD integration.');
}

const gql = (query, variables) => gqlFrom(page, query, variables);

const storedConfig = async () =>
  (await gql('{ cadConfig { isRunning config { isEnabled path fileName csvDelimiter fileFormat isNetworkDrive ' +
    'userName password cadMappings { officerNameColumn dispatchIdColumn categoryColumn dispatchTimeColumn ' +
    'clearanceTimeColumn caseNumberColumn } } } }')).data.cadConfig;

/** The operations the page sends while `action` runs. */
async function sentDuring(action) {
  const from = operations.length;
  await action();
  return operations.slice(from);
}

/** Waits for the toast, then closes it so that the next one shows. */
async function seeToast(title) {
  const t = page.locator('.MuiSnackbar-root', { hasText: title });
  await t.waitFor();
  // A click that lands while the toast is still moving in is lost (and the
  // pointer over it holds its timer): click again until it has gone.
  for (let i = 0; i < 10 && (await t.count()) > 0; i++) {
    await t.locator('button[aria-label="Close"]').click({ timeout: 2000 }).catch(() => {});
    await t.waitFor({ state: 'detached', timeout: 2000 }).catch(() => {});
  }
  assert.equal(await t.count(), 0, `toast "${title}" stays`);
}

const pickerIn = (scope, label) => scope.locator(`[data-mapping="${label}"] button`);

async function chooseSeparator(dialog, sep) {
  await dialog.getByLabel('Column separator').click();
  await page.getByRole('option', { name: sep, exact: true }).click();
}

describe('CAD settings page', { skip }, () => {
  it('a stored share the service cannot connect shows "Cannot access shared network drive." and reconnects', async () => {
    // The service tries the share again after 10 s, then after ever longer
    // pauses, and counts as running while a try is under way: a page opened
    // then shows no bar. Open it again until it was opened between tries.
    const bar = page.getByRole('alert').filter({ hasText: 'Cannot access shared network drive.' });
    await until(
      'the share bar on a page opened between start tries',
      async () => {
        await openSettings();
        await page.getByTestId('cad-summary').waitFor();
        return (await bar.count()) > 0;
      },
      60_000,
      250,
    );
    assert.match(await bar.textContent(), /Please check your credentials and shared network drive connection/);
    assert.equal(await page.getByText('CAD integration failed').count(), 0);
    const summary = page.getByTestId('cad-summary');
    assert.match(await summary.textContent(), /dispatch\.csv/);

    await bar.getByRole('button', { name: 'Reconnect' }).click();
    const dialog = page.getByRole('dialog', { name: 'Enter credentials for shared network drive' });
    await dialog.waitFor();
    const password = dialog.getByLabel('Password for login to network drive');
    // Masked, and holding the stored password decoded.
    assert.equal(await password.getAttribute('type'), 'password');
    assert.equal(await password.inputValue(), OLD_PASSWORD);
    assert.equal(await dialog.getByLabel('Username for login to network drive').inputValue(), 'cad-reader');

    // A character with no one-byte form: a message at the field, nothing sent.
    const refused = await sentDuring(async () => {
      await password.fill('pass€word');
      await dialog.getByText('The password can only hold characters from U+0000 to U+00FF.').waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Update' }).isDisabled(), true);
      await password.press('Enter');
    });
    assert.deepEqual(refused.filter((o) => o === 'setCadConfig'), []);

    // A wrong password: the share refuses it, the save fails, the bar stays.
    await password.fill('wrong-one');
    await dialog.getByRole('button', { name: 'Update' }).click();
    // The dialog stays open with what was typed, so it can be corrected.
    await seeToast('Failed to save setting');
    assert.equal(await dialog.isVisible(), true);
    // The open dialog hides the page from the accessibility tree, so the bar is looked up in the DOM.
    await page.locator('[role="alert"]').filter({ hasText: 'Cannot access shared network drive.' }).waitFor({ state: 'attached' });
    await dialog.getByLabel('Password for login to network drive').fill(SHARE_PASSWORD);
    await dialog.getByRole('button', { name: 'Update' }).click();
    await seeToast('Saved successfully');
    await bar.waitFor({ state: 'hidden' });

    // The share got the password byte for byte; the service runs and stores its base64.
    const calls = readFileSync(join(SHARE_DIR, 'calls'), 'latin1');
    assert.match(calls, new RegExp(`password=${SHARE_PASSWORD}\n`));
    const stored = await storedConfig();
    assert.equal(stored.isRunning, true);
    assert.equal(stored.config.password, Buffer.from(SHARE_PASSWORD, 'latin1').toString('base64'));
  });

  it('"Delete CAD settings", then "Delete": the empty view returns', async () => {
    await openSettings();
    await page.getByRole('button', { name: 'menu' }).click();
    await page.getByRole('menuitem', { name: 'Delete CAD settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete CAD integration' });
    assert.match(await dialog.textContent(), /Do you want to delete CAD integration\?/);
    const sent = await sentDuring(async () => {
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await seeToast('Deleted successfully');
    });
    assert.deepEqual(sent.slice(0, 2), ['setCadEnabled', 'getCadConfig']);
    await page.getByRole('button', { name: 'Setup integration' }).waitFor();
    await page.getByText('Connect your Stavelin Pro to your CAD Systems').waitFor();
    const stored = await storedConfig();
    assert.equal(stored.config.isEnabled, false);
    assert.equal(stored.config.password, '');
  });

  it('the CSV file step: refused names send nothing, a missing folder shows at the field, a share needs both credentials', async () => {
    await openSettings();
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    const next = dialog.getByRole('button', { name: 'Next' });
    assert.equal(await next.isDisabled(), true);
    await dialog.getByLabel('CSV', { exact: true }).check();
    await next.click();

    const folder = dialog.getByLabel('Folder with CAD file');
    const fileName = dialog.getByLabel('CAD file name');
    await folder.fill(CAD_DIR);
    assert.equal(await next.isDisabled(), true);
    await chooseSeparator(dialog, ',');

    for (const name of ['data.CSV', 'my.data.csv']) {
      const sent = await sentDuring(async () => {
        await fileName.fill(name);
        await next.click();
        await dialog.getByText('Invalid CAD file name, *.csv is required').waitFor();
      });
      assert.deepEqual(sent, [], name);
    }

    // The share switch on: "Next" waits for the user name and the password.
    await dialog.getByLabel('Shared network drive').check();
    await fileName.fill('dispatch.csv');
    await dialog.getByLabel('Username for login to network drive').fill('cad-reader');
    assert.equal(await next.isDisabled(), true);
    await dialog.getByLabel('Password for login to network drive').fill('x');
    assert.equal(await next.isDisabled(), false);
    await dialog.getByLabel('Password for login to network drive').fill('');
    assert.equal(await next.isDisabled(), true);
    await dialog.getByLabel('Shared network drive').uncheck();
    assert.equal(await next.isDisabled(), false);

    await folder.fill(join(CAD_DIR, 'no-such-folder'));
    await next.click();
    await dialog.getByText('Folder does not exist').waitFor();
    // A step change clears the field messages.
    await dialog.getByRole('button', { name: 'Previous' }).click();
    await dialog.getByRole('button', { name: 'Next' }).click();
    await folder.waitFor();
    assert.equal(await dialog.getByText('Folder does not exist').count(), 0);

    await fileName.fill('missing.csv');
    await folder.fill(CAD_DIR);
    await next.click();
    await dialog.getByText('File does not exist').waitFor();

    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: 'Setup integration' }).waitFor();
  });

  it('a full CSV setup runs the integration, and a dropped dispatch file becomes a recording', async () => {
    writeFileSync(join(CAD_DIR, 'dispatch.csv'), HEADER);
    await openSettings();
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    await dialog.getByLabel('CSV', { exact: true }).check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByLabel('Folder with CAD file').fill(CAD_DIR);
    await dialog.getByLabel('CAD file name').fill('dispatch.csv');
    await chooseSeparator(dialog, ',');
    await dialog.getByRole('button', { name: 'Next' }).click();

    const finish = dialog.getByRole('button', { name: 'Finish' });
    await dialog.getByText('Select the identifier for the value as shown in your CAD file.').waitFor();
    assert.equal(await finish.isDisabled(), true);
    // Typing narrows by prefix, ignoring case; only a chosen name maps.
    const officer = dialog.getByLabel('Officer name');
    await officer.fill(' of');
    const offered = await page.getByRole('listbox').getByRole('option').allTextContents();
    assert.deepEqual(offered, ['Officer', 'officerId']);
    await page.getByRole('option', { name: 'Officer', exact: true }).click();
    for (const [label, header] of [
      ['Dispatch ID', 'Dispatch'],
      ['Category', 'Category'],
      ['Dispatch time', 'Dispatched'],
      ['Clearance time', 'Cleared'],
      ['Case number', 'Case'],
    ]) {
      await dialog.getByLabel(label).fill(header);
      await page.getByRole('option', { name: header, exact: true }).click();
    }
    // Typed text that is not chosen changes nothing.
    await dialog.getByLabel('Case number').fill('Cas');
    await dialog.getByLabel('Case number').blur();
    assert.equal(await dialog.getByLabel('Case number').inputValue(), 'Case');

    await finish.click();
    await dialog.waitFor({ state: 'hidden' });
    const summary = page.getByTestId('cad-summary');
    await summary.waitFor();
    assert.match(await summary.textContent(), new RegExp(`${CAD_DIR.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    assert.match(await summary.textContent(), /dispatch\.csv/);
    assert.equal(await page.getByText('Cannot access shared network drive.').count(), 0);
    assert.equal(await page.getByText('CAD integration failed').count(), 0);

    // The recordings page's link opens the registered page in the client.
    const success = page.getByRole('alert').filter({ hasText: 'CAD recordings.' });
    await success.getByRole('button', { name: 'CAD recordings' }).click();
    const links = await opened(page);
    assert.equal(links.length, 1);
    assert.match(links[0], /^quemstav:\/\/[^?]+\?mode=plugin&webPageId=[^&]+$/);

    const stored = await storedConfig();
    assert.equal(stored.isRunning, true);
    assert.deepEqual(stored.config.cadMappings, {
      officerNameColumn: 'Officer',
      dispatchIdColumn: 'Dispatch',
      categoryColumn: 'Category',
      dispatchTimeColumn: 'Dispatched',
      clearanceTimeColumn: 'Cleared',
      caseNumberColumn: 'Case',
    });

    // The mappings card: change one, "Apply" saves it.
    await page.getByLabel('Case number').fill('offi');
    await page.getByRole('option', { name: 'officerId', exact: true }).click();
    await page.getByRole('button', { name: 'Apply' }).click();
    await seeToast('Saved successfully');
    assert.equal((await storedConfig()).config.cadMappings.caseNumberColumn, 'officerId');
    await page.getByLabel('Case number').fill('Cas');
    await page.getByRole('option', { name: 'Case', exact: true }).click();
    await page.getByRole('button', { name: 'Apply' }).click();
    await seeToast('Saved successfully');

    const dropped = join(CAD_DIR, '.dispatch.csv.part');
    writeFileSync(
      dropped,
      HEADER + 'Ann Carter,ann-1,C-1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n',
    );
    renameSync(dropped, join(CAD_DIR, 'dispatch.csv'));
    // The recordings page shows it once the service has synced the file.
    const recordings = await context.newPage();
    await recordings.goto(site.url + '/cad-recordings');
    const row = recordings.locator('tbody tr', {
      has: recordings.locator('[data-column="dispatchId"]', { hasText: /^D1$/ }),
    });
    await row.waitFor({ timeout: 60_000 });
    assert.equal(await row.locator('[data-column="officer"]').textContent(), 'Ann Carter');
    assert.equal(await row.locator('[data-column="category"]').textContent(), 'Theft');
    await recordings.close();
  });

  it('a full XML setup with an uploaded template', async () => {
    await openSettings();
    await page.getByRole('button', { name: 'menu' }).click();
    await page.getByRole('menuitem', { name: 'Delete CAD settings' }).click();
    await page.getByRole('dialog', { name: 'Delete CAD integration' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    // Started as CSV, then XML: the first check still carries the CSV fields, which are emptied then.
    await dialog.getByLabel('CSV', { exact: true }).check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByLabel('CAD file name').fill('dispatch.csv');
    await chooseSeparator(dialog, ';');
    await dialog.getByRole('button', { name: 'Previous' }).click();
    await dialog.getByLabel('XML', { exact: true }).check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    assert.equal(await dialog.getByLabel('CAD file name').count(), 0);
    const checksFrom = configsSent.length;
    await dialog.getByLabel('Folder with CAD file').fill(join(XML_DIR, 'missing'));
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByText('Folder does not exist').waitFor();
    assert.deepEqual(
      configsSent.slice(checksFrom).map((c) => [c.fileFormat, c.fileName, c.csvDelimiter]),
      [['xml', 'dispatch.csv', ';']],
    );
    await dialog.getByLabel('Folder with CAD file').fill(XML_DIR);
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByText('Upload XML Template').waitFor();
    const finish = dialog.getByRole('button', { name: 'Finish' });
    assert.equal(await finish.isDisabled(), true);

    // No template yet: a picker offers the upload.
    const picker = (label) => pickerIn(dialog, label);
    await picker('Officer name').click();
    const panel = page.locator('.MuiPopover-paper');
    await panel.getByText('Upload new XML template file').waitFor();
    await page.keyboard.press('Escape');

    const input = dialog.getByTestId('xml-template-input');
    // A file that is no XML is refused before it is sent, without the check mark.
    const refusedUpload = await sentDuring(async () => {
      await input.setInputFiles({ name: 'not-xml.xml', mimeType: 'text/xml', buffer: Buffer.from('<Root><open>') });
      await seeToast('Failed to save XML template');
      await dialog.getByText('XML template file is not valid, upload a valid XML file.').waitFor();
    });
    assert.deepEqual(refusedUpload.filter((o) => o === 'writeXmlTemplateFile'), []);
    assert.equal(await dialog.getByTestId('xml-template-name').count(), 0);

    // Root > Incident > Officer: the tree shows all three, only Officer can be chosen.
    await input.setInputFiles({ name: 'small.xml', mimeType: 'text/xml', buffer: Buffer.from(TEMPLATE_SMALL) });
    await seeToast('XML Template saved');
    await picker('Officer name').click();
    const tree = panel.getByRole('tree');
    await tree.waitFor();
    assert.deepEqual(await tree.getByRole('treeitem').evaluateAll((items) => items.map((i) => i.querySelector('[data-path]')?.textContent)), ['Root', 'Incident', 'Officer']);
    await tree.getByText('Root', { exact: true }).click();
    await tree.getByText('Root', { exact: true }).click();
    await tree.getByText('Incident', { exact: true }).click();
    await tree.getByText('Incident', { exact: true }).click();
    assert.equal(await panel.isVisible(), true);
    await tree.getByText('Officer', { exact: true }).click();
    await panel.waitFor({ state: 'hidden' });
    assert.equal(await picker('Officer name').textContent(), 'Officer');

    // The full template; search keeps matches and their ancestors.
    await input.setInputFiles({ name: 'dispatch-template.xml', mimeType: 'text/xml', buffer: Buffer.from(TEMPLATE) });
    await seeToast('XML Template saved');
    await dialog.getByTestId('xml-template-name').getByText('dispatch-template.xml').waitFor();
    for (const [label, leaf] of [
      ['Dispatch ID', 'Id'],
      ['Category', 'Category'],
      ['Dispatch time', 'Dispatched'],
      ['Clearance time', 'Cleared'],
      ['Case number', 'Case'],
    ]) {
      await picker(label).click();
      await panel.getByPlaceholder('Search').fill(leaf.toUpperCase());
      await panel.getByRole('tree').getByText(leaf, { exact: true }).click();
      await panel.waitFor({ state: 'hidden' });
    }
    // The check mark sits on the current mapping's leaf.
    await picker('Officer name').click();
    const current = panel.locator('[data-path] [aria-label="current"]');
    assert.equal(await current.count(), 1);
    assert.equal(
      await panel.locator('[data-path]:has([aria-label="current"])').getAttribute('data-path'),
      'Root>Incident>Officer',
    );
    await page.keyboard.press('Escape');

    await finish.click();
    await dialog.waitFor({ state: 'hidden' });
    await page.getByTestId('cad-summary').waitFor();
    assert.deepEqual(
      configsSent.slice(checksFrom).map((c) => [c.isEnabled, c.fileName, c.csvDelimiter]),
      [
        [false, 'dispatch.csv', ';'],
        [false, '', ''],
        [true, '', ''],
      ],
    );
    const stored = await storedConfig();
    assert.equal(stored.isRunning, true);
    assert.equal(stored.config.fileFormat, 'xml');
    assert.deepEqual(stored.config.cadMappings, {
      officerNameColumn: 'Root>Incident>Officer',
      dispatchIdColumn: 'Root>Incident>Id',
      categoryColumn: 'Root>Incident>Category',
      dispatchTimeColumn: 'Root>Incident>Dispatched',
      clearanceTimeColumn: 'Root>Incident>Cleared',
      caseNumberColumn: 'Root>Incident>Case',
    });

    // The page's pickers show the last element name with the path as tooltip.
    await page.reload();
    const officer = pickerIn(page, 'Officer name');
    await officer.waitFor();
    assert.equal(await officer.textContent(), 'Officer');
    // Elements are known: no upload section on the page, the menu has the upload.
    assert.equal(await page.getByText('Upload XML Template').count(), 0);
    await officer.hover();
    await page.getByRole('tooltip').filter({ hasText: 'Root>Incident>Officer' }).waitFor();
    await page.getByRole('button', { name: 'menu' }).click();
    await page.getByRole('menuitem', { name: 'Upload new XML template file' }).waitFor();
    await page.keyboard.press('Escape');
  });

  it('a configuration query that fails below GraphQL shows "Failed to load data."', async () => {
    await page.route('**/api/graphql', (route) => route.abort('connectionrefused'));
    try {
      await openSettings();
      await page.getByText('Failed to load data.').waitFor();
      await page.getByText('Please try again').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Setup integration' }).count(), 0);
    } finally {
      await page.unroute('**/api/graphql');
    }
  });

  it('never shows the password in the console, a URL or the audit journal', async () => {
    for (const s of SECRETS) {
      for (const line of consoleLines) assert.equal(line.includes(s), false, `console: ${line}`);
      for (const u of urls) assert.equal(u.includes(s), false, `url: ${u}`);
    }
    const journal = readFileSync(JOURNAL, 'utf8');
    // The journal holds every request the service made of the server, the audit entries among them.
    for (const s of SECRETS) assert.equal(journal.includes(s), false, s);
    // Nor inside the JSON text, where non-ASCII letters may be escaped.
    assert.equal(journal.includes('p\\u00e4ssw\\u00f6rd'), false);
  });
});
