import type { Locale } from 'date-fns';
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useStorageValue } from '../storage';
import { dateLocaleFor } from './locales';
import { formatTime, PATTERN_STORAGE_KEYS, resolvePatterns, type PatternName, type Patterns } from './patterns';

export interface DateFormat {
  locale: Locale;
  patterns: Patterns;
  format: (value: Date | string | null | undefined, name: PatternName) => string;
}

const Ctx = createContext<DateFormat | null>(null);

// The one formatter of shown times: patterns from local storage (kept up to
// date when another page changes them), the locale from the language.
export function DateFormatProvider({ children }: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const stored = {
    fullDateTime: useStorageValue(PATTERN_STORAGE_KEYS.fullDateTime),
    longDate: useStorageValue(PATTERN_STORAGE_KEYS.longDate),
    longTime: useStorageValue(PATTERN_STORAGE_KEYS.longTime),
    shortDate: useStorageValue(PATTERN_STORAGE_KEYS.shortDate),
    shortTime: useStorageValue(PATTERN_STORAGE_KEYS.shortTime),
  };
  const language = i18n.language;
  const value = useMemo<DateFormat>(() => {
    const locale = dateLocaleFor(language);
    const byKey = new Map(Object.entries(PATTERN_STORAGE_KEYS).map(([name, key]) => [key, stored[name as PatternName]]));
    const patterns = resolvePatterns((key) => byKey.get(key) ?? null, locale);
    return { locale, patterns, format: (v, name) => formatTime(v, name, patterns, locale) };
  }, [language, stored.fullDateTime, stored.longDate, stored.longTime, stored.shortDate, stored.shortTime]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useDateFormat(): DateFormat {
  const v = useContext(Ctx);
  if (!v) throw new Error('useDateFormat outside DateFormatProvider');
  return v;
}
