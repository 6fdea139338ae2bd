import type { Locale } from 'date-fns';
import { createContext, useContext, useEffect, useMemo, useReducer, useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useStorageValue } from '../storage';
import { loadDateLocale, loadedDateLocale } from './locales';
import { formatTime, PATTERN_STORAGE_KEYS, resolvePatterns, type PatternName, type Patterns } from './patterns';

export interface DateFormat {
  locale: Locale;
  patterns: Patterns;
  format: (value: Date | string | null | undefined, name: PatternName) => string;
}

const Ctx = createContext<DateFormat | null>(null);

// The date locale of the language shown. The start loads the first one
// before the first render; after a change of language the previous locale
// stays until the new one has loaded.
function useDateLocale(language: string): Locale {
  const [, loadedOne] = useReducer((n: number) => n + 1, 0);
  const wanted = loadedDateLocale(language);
  const shown = useRef<Locale | undefined>(undefined);
  if (wanted) shown.current = wanted;
  useEffect(() => {
    if (wanted) return;
    let live = true;
    void loadDateLocale(language).then(() => {
      if (live) loadedOne();
    });
    return () => {
      live = false;
    };
  }, [language, wanted]);
  // loadedDateLocale('en') is always there.
  return shown.current ?? (loadedDateLocale('en') as Locale);
}

// The one formatter of shown times: patterns from local storage (kept up to
// date when another page changes them), the locale from the language.
export function DateFormatProvider({ children }: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const fullDateTime = useStorageValue(PATTERN_STORAGE_KEYS.fullDateTime);
  const longDate = useStorageValue(PATTERN_STORAGE_KEYS.longDate);
  const longTime = useStorageValue(PATTERN_STORAGE_KEYS.longTime);
  const shortDate = useStorageValue(PATTERN_STORAGE_KEYS.shortDate);
  const shortTime = useStorageValue(PATTERN_STORAGE_KEYS.shortTime);
  const locale = useDateLocale(i18n.language);
  const value = useMemo<DateFormat>(() => {
    const stored: Record<PatternName, string | null> = { fullDateTime, longDate, longTime, shortDate, shortTime };
    const byKey = new Map(Object.entries(PATTERN_STORAGE_KEYS).map(([name, key]) => [key, stored[name as PatternName]]));
    const patterns = resolvePatterns((key) => byKey.get(key) ?? null, locale);
    return { locale, patterns, format: (v, name) => formatTime(v, name, patterns, locale) };
  }, [locale, fullDateTime, longDate, longTime, shortDate, shortTime]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useDateFormat(): DateFormat {
  const v = useContext(Ctx);
  if (!v) throw new Error('useDateFormat outside DateFormatProvider');
  return v;
}
