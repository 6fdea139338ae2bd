// The npm graphql-ws server with the same three operations as the transport
// tests' server (a 25-row xmlElements query, the page subscription and
// triggerSync, which sends every open page a new one), over the API schema,
// for graphql_ws_bench to measure beside ours. Prints "PORT n" and ends when
// its stdin closes.
// Environment: OLVARIS_CLIENTS (the folder with the locked npm packages),
// OLVARIS_API (the schema folder), OLVARIS_TLS_KEY and OLVARIS_TLS_CERT (PEM).
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:https';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.OLVARIS_CLIENTS, 'package.json'));
const { buildSchema } = require('graphql');
const { WebSocketServer } = require('ws');
const { useServer } = require('graphql-ws/lib/use/ws');

const api = process.env.OLVARIS_API;
const sdl = readdirSync(api)
  .filter((f) => f.endsWith('.graphql'))
  .sort((a, b) => (a === 'schema.graphql' ? -1 : b === 'schema.graphql' ? 1 : a.localeCompare(b)))
  .map((f) => readFileSync(join(api, f), 'utf8'))
  .join('\n');
const schema = buildSchema(sdl);

function page(take, n) {
  const now = new Date().toISOString();
  const recordings = [];
  for (let i = 0; i < take; ++i)
    recordings.push({
      identifier: `ev-${n}-${i}`,
      eventId: i,
      dispatchTime: now,
      clearanceTime: now,
      category: 'Traffic',
      officer: i % 2 ? 'Officer A' : 'Officer B',
      dispatchId: `D-${1000 + i}`,
      metaData: '{"Officer":"Officer A","Unit":"7"}',
      cameraId: `cam-${i}`,
    });
  return {
    sync: { syncId: n, lastFileUpdate: now },
    cadData: { officers: ['Officer A', 'Officer B'], totalCount: take, recordings },
  };
}

// One open page: a queue its async iterator drains.
const pages = new Set();
let published = 0;
function pageStream(take) {
  const queue = [];
  let wake = null;
  const entry = {
    take,
    push(v) {
      queue.push(v);
      if (wake) wake();
    },
  };
  pages.add(entry);
  entry.push(page(take, published));
  return {
    [Symbol.asyncIterator]() {
      return this;
    },
    async next() {
      while (!queue.length) await new Promise((r) => (wake = r));
      wake = null;
      return { value: { cadRecordings: queue.shift() }, done: false };
    },
    async return() {
      pages.delete(entry);
      return { value: undefined, done: true };
    },
  };
}

const elements = Array.from({ length: 25 }, (_, i) => ({
  id: String(i + 1),
  name: `element${i}`,
  path: `/root/element${i}`,
  parentId: i ? '1' : null,
}));
const roots = {
  xmlElements: () => ({ elements }),
  triggerSync: () => {
    // One page per page size, shared, as on our side.
    const n = ++published;
    const byTake = new Map();
    for (const p of pages) {
      if (!byTake.has(p.take)) byTake.set(p.take, page(p.take, n));
      p.push(byTake.get(p.take));
    }
    return { success: true };
  },
  cadRecordings: (args) => pageStream(Math.max(0, Math.min(100, args.take))),
};
schema.getQueryType().getFields().xmlElements.resolve = roots.xmlElements;
schema.getMutationType().getFields().triggerSync.resolve = roots.triggerSync;
const field = schema.getSubscriptionType().getFields().cadRecordings;
field.subscribe = (_, args) => roots.cadRecordings(args);
field.resolve = (payload) => payload.cadRecordings;

const server = createServer({
  key: readFileSync(process.env.OLVARIS_TLS_KEY),
  cert: readFileSync(process.env.OLVARIS_TLS_CERT),
});
const wss = new WebSocketServer({ server, path: '/api/graphql' });
// graphql-ws pings every 12 s and drops a socket whose pong misses the next
// ping; the bench's blocking connections answer pings only while they read,
// so between rounds they would be dropped. Ours drops a silent peer after
// Beast's 300 s idle time-out: the same here.
useServer({ schema }, wss, 300_000);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
