// The recordings page opened over a scripted GraphQL service, for the
// recordings*.test.mjs files.
import { heading, newContext, siteAndBrowser } from './harness.mjs';
import { answerRecordings, cadConfig, makeRecordings, scriptGraphql, stubWindowOpen } from './scriptedGraphql.mjs';

export const EMPTY_FILTER = {
  dateFilter: { start: null, end: null },
  freeTextSearch: '',
  officerNames: [],
  sortFilter: { direction: null, columnId: null },
};

/**
 * The page over scripted rows. Recordings subscriptions are answered at once
 * from `rows` unless `answer` says otherwise; the sync status gets `status`;
 * `texts` replaces texts of the shipped files; `beforeOpen(page, gql)` runs before
 * the page is opened.
 */
export async function openScriptedPage(
  browser,
  site,
  {
    rows = makeRecordings(60),
    fileFormat = 'csv',
    status = 'SUCCESS',
    answer = (sub) => sub.next(answerRecordings(rows, sub.variables)),
    onRequest,
    locale,
    timezoneId,
    viewport,
    texts,
    beforeOpen,
  } = {},
) {
  const context = await newContext(browser, {
    ...(locale ? { locale } : {}),
    ...(timezoneId ? { timezoneId } : {}),
    ...(viewport ? { viewport } : {}),
  });
  await stubWindowOpen(context);
  const page = await context.newPage();
  // Texts of the shipped files replaced, by namespace and key ({ 'cad-recordings': { header: '...' } }).
  for (const [ns, changed] of Object.entries(texts ?? {})) {
    await page.route(new RegExp(`/locales/[^/]+/${ns}\\.json$`), async (route) => {
      const shipped = await (await route.fetch()).json();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...shipped, ...changed }) });
    });
  }
  const gql = await scriptGraphql(page, {
    onRequest: onRequest ?? ((b) => (b.operationName === 'getCadConfig' ? { body: cadConfig(fileFormat) } : { body: {} })),
    onSubscribe: (sub) => {
      if (sub.operationName === 'getCadRecordings') answer(sub);
      else if (sub.operationName === 'getSyncStatus' && status) sub.next({ syncStatus: status });
    },
  });
  await beforeOpen?.(page, gql);
  await page.goto(site.url + '/cad-recordings');
  await heading(page);
  return { context, page, gql };
}

export const showing = (page) => page.getByTestId('showing').textContent();
export const pageText = (page) => page.getByTestId('page').textContent();
export const shownIds = (page) => page.locator('tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.identifier));
export const lastRecordings = (gql) => gql.of('getCadRecordings').at(-1);

/** Registers the file's browser and static pages; its openPage opens the page over scripted rows. */
export function scriptedPages() {
  const web = siteAndBrowser();
  return { openPage: (o) => openScriptedPage(web.browser, web.site, o) };
}

/** The scripted files test the page itself, on the static pages only. */
export const SCRIPTED_ONLY = { skip: process.env.OLVARIS_WEB_BASE_URL ? 'runs on the static pages' : false };
