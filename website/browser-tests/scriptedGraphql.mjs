// A scripted GraphQL service inside the browser's network stack: POSTs to
// /api/graphql and the graphql-transport-ws socket answer from the test,
// so page behaviour can be driven where the real service cannot be steered
// (rate limits, failures at a chosen moment).

/** Recordings as the service sends them; every third without event times. */
export function makeRecordings(n, { officers = 4 } = {}) {
  const base = Date.UTC(2026, 0, 27, 8, 0, 0);
  return Array.from({ length: n }, (_, i) => {
    const t = (min) => new Date(base + (i * 60 + min) * 60_000).toISOString();
    const noEvent = i % 3 === 2;
    return {
      identifier: `rec-${i + 1}`,
      eventId: 1000 + i,
      dispatchTime: t(0),
      clearanceTime: t(30),
      category: `Category ${i % 5}`,
      categorizedAt: i % 2 ? t(31) : null,
      officer: `Officer ${String.fromCharCode(65 + (i % officers))}`,
      eventStartTime: noEvent ? null : t(2),
      eventEndTime: noEvent ? null : t(12),
      dispatchId: `D-${i + 1}`,
      metaData: '{}',
      cameraId: `cam-${i % officers}`,
      caseNumber: i % 4 ? `K-${i + 1}` : null,
    };
  });
}

/** The service's answer to getCadRecordings over a fixed set of rows. */
export function answerRecordings(rows, { skip, take, filter }) {
  let r = rows;
  const q = filter.freeTextSearch ?? '';
  if (q) r = r.filter((x) => [x.officer, x.dispatchId, x.category, x.caseNumber ?? ''].some((v) => v.toLowerCase().includes(q)));
  if (filter.officerNames?.length) r = r.filter((x) => filter.officerNames.includes(x.officer));
  const { columnId, direction } = filter.sortFilter;
  if (columnId && direction) {
    const sign = direction === 'ascending' ? 1 : -1;
    r = [...r].sort((a, b) => sign * String(a[columnId] ?? '').localeCompare(String(b[columnId] ?? '')));
  }
  return {
    cadRecordings: {
      cadData: { officers: [...new Set(rows.map((x) => x.officer))].sort(), totalCount: r.length, recordings: r.slice(skip, skip + take) },
      sync: { syncId: 1, lastFileUpdate: '2026-01-27T12:36:11.042Z' },
    },
  };
}

/**
 * Serves the page's GraphQL from the test. `onRequest(body)` answers a POST
 * with { status?, body }; `onSubscribe(sub)` sees each subscription, which
 * the test answers with sub.next(data), sub.error(errors) or sub.complete().
 */
export async function scriptGraphql(page, { onRequest = () => ({ body: {} }), onSubscribe = () => {} } = {}) {
  const subscriptions = [];
  const requests = [];
  const sockets = [];
  await page.routeWebSocket(/\/api\/graphql$/, (ws) => {
    sockets.push(ws);
    ws.onMessage((text) => {
      const m = JSON.parse(String(text));
      if (m.type === 'connection_init') ws.send(JSON.stringify({ type: 'connection_ack' }));
      else if (m.type === 'ping') ws.send(JSON.stringify({ type: 'pong' }));
      else if (m.type === 'subscribe') {
        const sub = {
          id: m.id,
          operationName: m.payload.operationName,
          variables: m.payload.variables ?? {},
          at: Date.now(),
          ended: false,
          next: (data) => !sub.ended && ws.send(JSON.stringify({ type: 'next', id: m.id, payload: { data } })),
          error: (errors) => !sub.ended && ws.send(JSON.stringify({ type: 'error', id: m.id, payload: errors })),
          complete: () => !sub.ended && ws.send(JSON.stringify({ type: 'complete', id: m.id })),
        };
        subscriptions.push(sub);
        onSubscribe(sub);
      } else if (m.type === 'complete') {
        const sub = subscriptions.find((s) => s.id === m.id);
        if (sub) sub.ended = true;
      }
    });
  });
  await page.route(/\/api\/graphql$/, async (route) => {
    const body = route.request().postDataJSON();
    requests.push(body);
    const answer = await onRequest(body);
    await route.fulfill({ status: answer.status ?? 200, contentType: 'application/json', body: JSON.stringify(answer.body) });
  });
  return {
    subscriptions,
    requests,
    sockets,
    /** Drops every open socket as a server that goes away does (1001, which clients retry). */
    drop: () => Promise.all(sockets.map((ws) => ws.close({ code: 1001, reason: 'going away' }).catch(() => {}))),
    /** The open subscriptions of one operation. */
    open: (name) => subscriptions.filter((s) => s.operationName === name && !s.ended),
    of: (name) => subscriptions.filter((s) => s.operationName === name),
  };
}

export function cadConfig(fileFormat = 'csv') {
  return {
    data: {
      cadConfig: {
        config: {
          isEnabled: true,
          path: '/cad',
          fileName: 'dispatch.csv',
          userName: '',
          password: '',
          isNetworkDrive: false,
          cadMappings: {
            officerNameColumn: 'Officer',
            dispatchIdColumn: 'Dispatch',
            categoryColumn: 'Category',
            dispatchTimeColumn: 'Dispatched',
            clearanceTimeColumn: 'Cleared',
            caseNumberColumn: 'Case',
          },
          csvDelimiter: ',',
          fileFormat,
        },
        isRunning: true,
        notRunningReason: null,
      },
    },
  };
}

/** Records window.open instead of opening anything. */
export async function stubWindowOpen(context) {
  await context.addInitScript(() => {
    window.__opened = [];
    window.open = (url) => {
      window.__opened.push(String(url));
      return null;
    };
  });
}

export const opened = (page) => page.evaluate(() => window.__opened);
