import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { NAMESPACES } from './i18n';

type Texts = { [key: string]: string | Texts };
const dir = join(__dirname, '..', 'public', 'locales');
const load = (lng: string, ns: string): Texts => JSON.parse(readFileSync(join(dir, lng, `${ns}.json`), 'utf8')) as Texts;

function flatten(t: Texts, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(t)) {
    if (typeof v === 'string') out.set(prefix + k, v);
    else for (const [kk, vv] of flatten(v, `${prefix}${k}.`)) out.set(kk, vv);
  }
  return out;
}

describe('shipped texts', () => {
  it('have one file per namespace in each language', () => {
    for (const lng of ['en', 'es']) {
      expect(readdirSync(join(dir, lng)).sort()).toEqual(NAMESPACES.map((ns) => `${ns}.json`).sort());
    }
  });

  it.each(NAMESPACES)('%s: Spanish has every English key, and English no empty text', (ns) => {
    const en = flatten(load('en', ns));
    const es = flatten(load('es', ns));
    expect([...es.keys()].sort()).toEqual([...en.keys()].sort());
    for (const [k, v] of en) expect(v, k).not.toBe('');
    const translated = [...es].filter(([, v]) => v !== '').map(([k]) => k);
    if (ns === 'snapshots') expect(translated.sort()).toEqual([...en.keys()].sort());
    else if (ns === 'common') expect(translated).toEqual(['apply']);
    else expect(translated).toEqual([]);
  });

  it('say "Aplicar" for apply in Spanish and count with _one/_other', () => {
    expect(load('es', 'common').apply).toBe('Aplicar');
    const rec = flatten(load('en', 'cad-recordings'));
    expect(rec.get('totalRecordings_one')).toBe('{{count}} recording');
    expect(rec.get('totalRecordings_other')).toBe('{{count}} recordings');
  });
});
