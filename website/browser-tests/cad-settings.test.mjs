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
import { heading, launch, newContext, target } from './harness.mjs';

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

before(async () => {
  if (skip) return;
  site = await target();
  browser = await launch();
  context = await newContext(browser, { viewport: { width: 1200, height: 1000 } });
  // Deep links open nothing here; the page's address is kept for the test.
  await context.addInitScript(() => {
    window.open = (url) => {
      window.__opened = String(url);
      return null;
    };
  });
  context.on('console', (m) => consoleLines.push(m.text()));
  context.on('weberror', (e) => consoleLines.push(String(e.error())));
  context.on('request', (r) => {
    urls.push(r.url());
    if (new URL(r.url()).pathname === '/api/graphql' && r.method() === 'POST') {
      operations.push(r.postDataJSON()?.operationName);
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

/** One GraphQL request from the page, as the page's own would go. */
function gql(query, variables = {}) {
  return page.evaluate(
    async ([q, v]) => {
      const r = await fetch('/api/graphql', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ query: q, variables: v }),
      });
      return r.json();
    },
    [query, variables],
  );
}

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
  try {
    await t.locator('button[aria-label="Close"]').click({ timeout: 5000 });
    await t.waitFor({ state: 'detached', timeout: 5000 });
  } catch (e) {
    await page.screenshot({ path: '/tmp/setpage/toast.png' });
    console.log('TOASTS', await page.locator('.MuiSnackbar-root').allTextContents(), operations.slice(-12));
    throw e;
  }
}

const pickerIn = (scope, label) => scope.locator(`[data-mapping="${label}"] button`);

async function chooseSeparator(dialog, sep) {
  await dialog.getByLabel('Column separator').click();
  await page.getByRole('option', { name: sep, exact: true }).click();
}

/** Waits for the recording of a dispatch over the service's recordings subscription. */
function recordingOf(dispatchId) {
  return page.evaluate(
    (id) =>
      new Promise((resolve, reject) => {
        let seen = 'nothing';
        setTimeout(() => reject(new Error(`no recording of ${id} within 60 s; last event: ${seen}`)), 60_000);
        const query = `subscription getCadRecordings($filter: CadRecordingsFilter!) {
          cadRecordings(skip: 0, take: 25, filter: $filter) { cadData { recordings { dispatchId officer category eventId } } } }`;
        const filter = {
          dateFilter: { start: null, end: null },
          officerNames: [],
          freeTextSearch: null,
          sortFilter: { direction: null, columnId: null },
        };
        const open = () => {
          const ws = new WebSocket(location.origin.replace(/^http/, 'ws') + '/api/graphql', 'graphql-transport-ws');
          ws.onopen = () => ws.send(JSON.stringify({ type: 'connection_init' }));
          ws.onmessage = (m) => {
            const msg = JSON.parse(m.data);
            if (msg.type === 'connection_ack') {
              ws.send(JSON.stringify({ id: '1', type: 'subscribe', payload: { query, variables: { filter } } }));
            } else if (msg.type === 'ping') {
              ws.send(JSON.stringify({ type: 'pong' }));
            } else if (msg.type === 'next') {
              seen = JSON.stringify(msg.payload);
              const rows = msg.payload?.data?.cadRecordings?.cadData?.recordings ?? [];
              const row = rows.find((r) => r.dispatchId === id);
              if (row) {
                ws.close();
                resolve(row);
              }
            } else if (msg.type === 'error') {
              ws.close();
              reject(new Error(JSON.stringify(msg.payload)));
            }
          };
          // A restart of the integration ends subscriptions: subscribe again.
          ws.onclose = (e) => e.code !== 1000 && e.code !== 1005 && setTimeout(open, 200);
        };
        open();
      }),
    dispatchId,
  );
}

describe('CAD settings page', { skip }, () => {
  it('a stored share the service cannot connect shows "Cannot access shared network drive." and reconnects', async () => {
    await openSettings();
    const bar = page.getByRole('alert').filter({ hasText: 'Cannot access shared network drive.' });
    await bar.waitFor();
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
    await seeToast('Failed to save setting');
    await dialog.waitFor({ state: 'hidden' });
    await bar.waitFor();

    await bar.getByRole('button', { name: 'Reconnect' }).click();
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
    const opened = await page.evaluate(() => window.__opened);
    assert.match(opened, /^quemstav:\/\/[^?]+\?mode=plugin&webPageId=[^&]+$/);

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
    const row = await recordingOf('D1');
    assert.deepEqual(row, { dispatchId: 'D1', officer: 'Ann Carter', category: 'Theft', eventId: 101 });
  });

  it('a full XML setup with an uploaded template', async () => {
    await openSettings();
    await page.getByRole('button', { name: 'menu' }).click();
    await page.getByRole('menuitem', { name: 'Delete CAD settings' }).click();
    await page.getByRole('dialog', { name: 'Delete CAD integration' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('button', { name: 'Setup integration' }).click();
    const dialog = page.getByRole('dialog', { name: 'Setup CAD integration' });
    await dialog.getByLabel('XML', { exact: true }).check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    assert.equal(await dialog.getByLabel('CAD file name').count(), 0);
    await dialog.getByLabel('Folder with CAD file').fill(join(XML_DIR, 'missing'));
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByText('Folder does not exist').waitFor();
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
    await input.setInputFiles({ name: 'not-xml.xml', mimeType: 'text/xml', buffer: Buffer.from('<Root><open>') });
    await seeToast('XML Template saved');
    await dialog.getByText('XML template file is not valid, upload a valid XML file.').waitFor();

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
    await officer.hover();
    await page.getByRole('tooltip').filter({ hasText: 'Root>Incident>Officer' }).waitFor();
    await page.getByRole('button', { name: 'menu' }).click();
    await page.getByRole('menuitem', { name: 'Upload new XML template file' }).waitFor();
    await page.keyboard.press('Escape');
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
