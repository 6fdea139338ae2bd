import { describe, expect, it } from 'vitest';
import { DATE_LOCALE_LANGUAGES, dateLocaleKey, loadDateLocale, loadedDateLocale } from './locales';

describe('date locale of a language', () => {
  it('has exactly the languages with their own dates', () => {
    expect([...DATE_LOCALE_LANGUAGES].sort()).toEqual(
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
    ['constructor', 'en-US'],
    ['', 'en-US'],
  ])('%s uses %s', async (language, code) => {
    expect((await loadDateLocale(language)).code).toBe(code);
    expect(loadedDateLocale(language)?.code).toBe(code);
  });

  it('loads a language only when asked, English is always there', async () => {
    expect(loadedDateLocale('ja')).toBeUndefined();
    expect(loadedDateLocale('en-GB')?.code).toBe('en-US');
    const [a, b] = await Promise.all([loadDateLocale('ja'), loadDateLocale('ja-JP')]);
    expect(a).toBe(b);
    expect(loadedDateLocale('ja')).toBe(a);
    expect(dateLocaleKey('ja-JP')).toBe('ja');
  });
});
