import type { Locale } from 'date-fns';
import { enUS } from 'date-fns/locale/en-US';

// Languages with a date locale of their own; ar and every other language
// use English dates. Each locale is a chunk of its own, loaded when its
// language is first shown: the shell carries English alone (date-fns holds
// it as its default anyway).
const LOADERS: ReadonlyMap<string, () => Promise<Locale>> = new Map(Object.entries({
  en: () => Promise.resolve(enUS),
  sv: () => import('date-fns/locale/sv').then((m) => m.sv),
  cs: () => import('date-fns/locale/cs').then((m) => m.cs),
  de: () => import('date-fns/locale/de').then((m) => m.de),
  es: () => import('date-fns/locale/es').then((m) => m.es),
  fr: () => import('date-fns/locale/fr').then((m) => m.fr),
  it: () => import('date-fns/locale/it').then((m) => m.it),
  nl: () => import('date-fns/locale/nl').then((m) => m.nl),
  pl: () => import('date-fns/locale/pl').then((m) => m.pl),
  'pt-br': () => import('date-fns/locale/pt-BR').then((m) => m.ptBR),
  fi: () => import('date-fns/locale/fi').then((m) => m.fi),
  vi: () => import('date-fns/locale/vi').then((m) => m.vi),
  tr: () => import('date-fns/locale/tr').then((m) => m.tr),
  ro: () => import('date-fns/locale/ro').then((m) => m.ro),
  ru: () => import('date-fns/locale/ru').then((m) => m.ru),
  fa: () => import('date-fns/locale/fa-IR').then((m) => m.faIR),
  th: () => import('date-fns/locale/th').then((m) => m.th),
  ko: () => import('date-fns/locale/ko').then((m) => m.ko),
  'zh-hans': () => import('date-fns/locale/zh-CN').then((m) => m.zhCN),
  'zh-hant': () => import('date-fns/locale/zh-TW').then((m) => m.zhTW),
  ja: () => import('date-fns/locale/ja').then((m) => m.ja),
  he: () => import('date-fns/locale/he').then((m) => m.he),
}));

export const DATE_LOCALE_LANGUAGES: readonly string[] = [...LOADERS.keys()];

/**
 * The key of a language tag's date locale: the longest leading part of the
 * tag (lower case, "_" read as "-") that the table names, else "en".
 */
export function dateLocaleKey(language: string | undefined): string {
  const parts = (language ?? '').toLowerCase().replace(/_/g, '-').split('-');
  for (let n = parts.length; n > 0; n -= 1) {
    const key = parts.slice(0, n).join('-');
    if (LOADERS.has(key)) return key;
  }
  return 'en';
}

const loaded = new Map<string, Locale>([['en', enUS]]);
const loading = new Map<string, Promise<Locale>>();

/** The date locale of a language when it has been loaded (English always is). */
export function loadedDateLocale(language: string | undefined): Locale | undefined {
  return loaded.get(dateLocaleKey(language));
}

/**
 * Loads the date locale of a language once. A chunk that fails to load
 * leaves English dates for that language (logged), and the next call tries
 * again.
 */
export function loadDateLocale(language: string | undefined): Promise<Locale> {
  const key = dateLocaleKey(language);
  const done = loaded.get(key);
  if (done) return Promise.resolve(done);
  let p = loading.get(key);
  const load = LOADERS.get(key);
  if (!p && load) {
    p = load()
      .then((locale) => {
        loaded.set(key, locale);
        return locale;
      })
      .catch((e: unknown) => {
        console.error(`date locale ${key} failed to load`, e);
        return enUS;
      })
      .finally(() => loading.delete(key));
    loading.set(key, p);
  }
  return p ?? Promise.resolve(enUS);
}
