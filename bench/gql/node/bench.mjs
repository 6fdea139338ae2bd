// The reference JavaScript implementation on the same schema, operations and
// data as gql_bench.cpp: ops/s for parse+validate+execute+serialise and for
// execute+serialise of a document parsed and validated once.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSchema, parse, validate, execute } from 'graphql';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..', '..');
const read = (p) => readFileSync(join(root, p), 'utf8');

// Same source order as the service: cad, connectionfile, schema, snapshots.
const sdl = ['api/cad.graphql', 'api/connectionfile.graphql', 'api/schema.graphql', 'api/snapshots.graphql',
  'bench/gql/bench_extension.graphql'].map(read).join('\n');
const schema = buildSchema(sdl);
schema.getType('Date').serialize = (d) => d.toISOString();

const at = (minute) => new Date(`2026-01-27T12:${String(minute).padStart(2, '0')}:11.042+01:00`);
const page = {
  sync: { syncId: 42, lastFileUpdate: at(1) },
  cadData: {
    officers: Array.from({ length: 10 }, (_, i) => `Officer ${i}`),
    totalCount: 1234,
    recordings: Array.from({ length: 25 }, (_, i) => ({
      identifier: `${1000 + i}-${5000 + i}-Traffic stop`,
      eventId: 5000 + i,
      dispatchTime: at(i % 60),
      clearanceTime: at((i + 20) % 60),
      eventStartTime: at(i % 60),
      eventEndTime: i % 3 ? at((i + 10) % 60) : null,
      category: 'Traffic stop',
      officer: `Officer ${i % 10}`,
      dispatchId: `D-${777000 + i}`,
      categorizedAt: at(2),
      metaData: JSON.stringify({ Officer: `Officer ${i % 10}`, DispatchId: `D-${777000 + i}`, Category: 'Traffic stop',
        DispatchTime: '2026-01-27T12:00:11+01:00', ClearanceTime: '2026-01-27T12:20:11+01:00', CaseNumber: 'C-2026-0001' }),
      cameraId: `5f2c8e1a-3b4d-4c6e-8f90-${100000000000 + i}`,
      caseNumber: i % 2 ? `C-2026-${i}` : null,
    })),
  },
};
const rootValue = { cadRecordingsPage: () => page };
const pageVars = { skip: 0, take: 25, filter: { dateFilter: { start: null, end: null }, officerNames: ['Officer 1'],
  freeTextSearch: null, sortFilter: { direction: 'desc', columnId: 'dispatchTime' } } };

function full(text, variableValues) {
  const doc = parse(text);
  const errors = validate(schema, doc);
  if (errors.length) throw errors[0];
  const r = execute({ schema, document: doc, rootValue, variableValues });
  if (r.errors) throw r.errors[0];
  return JSON.stringify(r);
}

function executeOnly(doc, variableValues) {
  const r = execute({ schema, document: doc, rootValue, variableValues });
  if (r.errors) throw r.errors[0];
  return JSON.stringify(r);
}

function measure(name, fn) {
  for (let i = 0; i < 200; i++) fn();  // warm up
  let n = 0;
  const start = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  let elapsed = 0;
  while (elapsed < 3e9) {
    for (let i = 0; i < 50; i++) fn();
    n += 50;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  // Also by the process's CPU time, which a loaded machine's waits do not inflate.
  const used = process.cpuUsage(cpu);
  const cpuSeconds = (used.user + used.system) / 1e6;
  console.log(`${name.padEnd(28)} ${(n / (elapsed / 1e9)).toFixed(0).padStart(10)} ops/s ${(n / cpuSeconds).toFixed(0).padStart(10)} ops/cpu-s`);
}

const pageText = read('bench/gql/page.graphql');
const introText = read('bench/gql/introspection.graphql');
const pageDoc = parse(pageText);
const introDoc = parse(introText);
measure('page full', () => full(pageText, pageVars));
measure('page execute only', () => executeOnly(pageDoc, pageVars));
measure('introspection full', () => full(introText, undefined));
measure('introspection execute only', () => executeOnly(introDoc, undefined));
