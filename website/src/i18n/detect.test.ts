import { describe, expect, it } from 'vitest';
import { detectLanguage, type LanguageSources } from './detect';

const none: LanguageSources = {
  query: null,
  cookie: null,
  localStorage: null,
  sessionStorage: null,
  navigator: [],
  htmlLang: null,
};

describe('language detection', () => {
  it('takes the first source that has a language, in order', () => {
    const all: LanguageSources = {
      query: 'de',
      cookie: 'fr',
      localStorage: 'es',
      sessionStorage: 'it',
      navigator: ['sv-SE', 'en'],
      htmlLang: 'en',
    };
    expect(detectLanguage(all)).toBe('de');
    expect(detectLanguage({ ...all, query: null })).toBe('fr');
    expect(detectLanguage({ ...all, query: null, cookie: null })).toBe('es');
    expect(detectLanguage({ ...all, query: null, cookie: null, localStorage: null })).toBe('it');
    expect(detectLanguage({ ...all, query: null, cookie: null, localStorage: null, sessionStorage: null })).toBe('sv-SE');
    expect(detectLanguage({ ...none, htmlLang: 'en' })).toBe('en');
    expect(detectLanguage(none)).toBeNull();
  });

  it.each([['<script>alert(1)</script>'], ['"><img src=x>'], ['es;drop'], ['javascript:alert(1)'], ['']])(
    'ignores %j and goes on to the next source',
    (bad) => {
      expect(detectLanguage({ ...none, query: bad, cookie: bad, localStorage: 'es' })).toBe('es');
    },
  );

  it('keeps region and script parts', () => {
    expect(detectLanguage({ ...none, navigator: ['zh-Hant-TW'] })).toBe('zh-Hant-TW');
    expect(detectLanguage({ ...none, cookie: 'pt_BR' })).toBe('pt_BR');
  });
});
