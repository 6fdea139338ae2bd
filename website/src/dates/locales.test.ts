import { describe, expect, it } from 'vitest';
import { DATE_LOCALES, dateLocaleFor } from './locales';

describe('date locale of a language', () => {
  it('has exactly the languages with their own dates', () => {
    expect(Object.keys(DATE_LOCALES).sort()).toEqual(
      ['cs', 'de', 'en', 'es', 'fa', 'fi', 'fr', 'he', 'it', 'ja', 'ko', 'nl', 'pl', 'pt-br', 'ro', 'ru', 'sv', 'th', 'tr', 'vi', 'zh-hans', 'zh-hant'].sort(),
    );
  });

  it.each([
    ['en', 'en-US'],
    ['sv', 'sv'],
    ['sv-SE', 'sv'],
    ['de-AT', 'de'],
    ['pt-BR', 'pt-BR'],
    ['pt_br', 'pt-BR'],
    ['pt', 'en-US'],
    ['fa', 'fa-IR'],
    ['zh-Hans', 'zh-CN'],
    ['zh-Hant-TW', 'zh-TW'],
    ['zh', 'en-US'],
    ['ar', 'en-US'],
    ['xx', 'en-US'],
    ['', 'en-US'],
  ])('%s uses %s', (language, code) => {
    expect(dateLocaleFor(language).code).toBe(code);
  });
});
