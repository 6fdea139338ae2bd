import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildSchema, type DocumentNode, type OperationDefinitionNode, parse, print, validate } from 'graphql';
import { describe, expect, it } from 'vitest';
import { webSocketUrl } from './endpoint';
import * as generated from './generated/graphql';
import { operationText } from './operationText';

// The service's own schema sources: every operation must pass its validation.
const apiDir = join(__dirname, '..', '..', '..', 'api');
const sdl = readdirSync(apiDir)
  .filter((f) => f.endsWith('.graphql'))
  .sort((a, b) => (a === 'schema.graphql' ? -1 : b === 'schema.graphql' ? 1 : a.localeCompare(b)))
  .map((f) => readFileSync(join(apiDir, f), 'utf8'))
  .join('\n');
const schema = buildSchema(sdl);

// Every operation document the pages can import, by its operation's name.
const OPERATIONS: Record<string, DocumentNode> = Object.fromEntries(
  Object.entries(generated as Record<string, unknown>)
    .filter(([name]) => name.endsWith('Document'))
    .map(([, doc]) => {
      const d = doc as DocumentNode;
      const op = d.definitions.find((x): x is OperationDefinitionNode => x.kind === 'OperationDefinition');
      return [op?.name?.value ?? '', d];
    }),
);

const KINDS: Record<string, string> = {
  getCadConfig: 'query',
  setCadConfig: 'mutation',
  setCadEnabled: 'mutation',
  getCadRecordingsWebpageId: 'query',
  getCsvHeaders: 'query',
  getXmlElements: 'query',
  writeXmlTemplateFile: 'mutation',
  triggerSync: 'mutation',
  getSyncStatus: 'subscription',
  getCadRecordings: 'subscription',
  hasExistingConnectionInfo: 'query',
  getSystemInfo: 'query',
  createConnectionInfo: 'mutation',
  getCertificateExpiration: 'query',
  getSnapshotsConfiguration: 'query',
  setSnapshotsLocation: 'mutation',
  setSnapshotsEnabled: 'mutation',
};

describe('operations', () => {
  it('are the seventeen, each named as the service audits it', () => {
    expect(Object.keys(OPERATIONS).sort()).toEqual(Object.keys(KINDS).sort());
  });

  it.each(Object.entries(OPERATIONS))('%s is valid against the schema', (name, doc) => {
    const ops = doc.definitions.filter((d): d is OperationDefinitionNode => d.kind === 'OperationDefinition');
    expect(ops).toHaveLength(1);
    expect(ops[0]?.name?.value).toBe(name);
    expect(ops[0]?.operation).toBe(KINDS[name]);
    expect(validate(schema, doc).map((e) => e.message)).toEqual([]);
  });
});

describe('operation texts cut from the documents', () => {
  const sources = readdirSync(__dirname)
    .filter((f) => f.endsWith('.graphql'))
    .map((f) => readFileSync(join(__dirname, f), 'utf8'));
  it.each(Object.entries(OPERATIONS))('%s is that operation alone', (name, doc) => {
    const source = sources.find((s) => new RegExp(`^\\w+\\s+${name}\\b`, 'm').test(s));
    expect(source, name).toBeDefined();
    expect(print(parse(operationText(source ?? '', name)))).toBe(print(doc));
  });

  it('refuses a name that is no operation, or one left open', () => {
    expect(() => operationText('query a { b }', 'c')).toThrow('no operation c');
    expect(() => operationText('query a { b { c }', 'a')).toThrow('operation a is not closed');
    // A brace in a comment does not count.
    expect(operationText('query a { # }\n b }\nquery c { d }', 'a')).toBe('query a { # }\n b }');
  });
});

describe('subscription socket address', () => {
  it.each([
    ['https:', 'localhost:8446', 'wss://localhost:8446/api/graphql'],
    ['http:', '127.0.0.1:5173', 'ws://127.0.0.1:5173/api/graphql'],
  ])('%s//%s', (protocol, host, want) => {
    expect(webSocketUrl({ protocol, host })).toBe(want);
  });
});
