import { format, isValid, parse, type Locale } from 'date-fns';
import { translateWindowsPattern } from './windowsPattern';

export type PatternName = 'fullDateTime' | 'longDate' | 'longTime' | 'shortDate' | 'shortTime';

export const PATTERN_NAMES: readonly PatternName[] = [
  'fullDateTime',
  'longDate',
  'longTime',
  'shortDate',
  'shortTime',
];

/** The local-storage key of each pattern (Windows custom format). */
export const PATTERN_STORAGE_KEYS: Readonly<Record<PatternName, string>> = {
  fullDateTime: 'dateTimeFormat.fullDateTime',
  longDate: 'dateTimeFormat.longDate',
  longTime: 'dateTimeFormat.longTime',
  shortDate: 'dateTimeFormat.shortDate',
  shortTime: 'dateTimeFormat.shortTime',
};

// The locale's own forms: medium date with short time, full date with
// weekday, time with seconds, short numeric date, short time.
export const DEFAULT_PATTERNS: Readonly<Record<PatternName, string>> = {
  fullDateTime: 'PP p',
  longDate: 'PPPP',
  longTime: 'pp',
  shortDate: 'P',
  shortTime: 'p',
};

export type Patterns = Record<PatternName, string>;

const PROBE = new Date(2026, 0, 27, 12, 36, 11, 42);

/** The date-fns form of a stored pattern when it can be used, else null. */
export function usablePattern(stored: string | null | undefined, locale: Locale): string | null {
  if (!stored || !stored.trim()) return null;
  const translated = translateWindowsPattern(stored);
  if (!translated) return null;
  try {
    format(PROBE, translated, { locale });
    return translated;
  } catch {
    return null;
  }
}

/** The five patterns: each stored one that can be used, else the default. */
export function resolvePatterns(read: (key: string) => string | null, locale: Locale): Patterns {
  const out = { ...DEFAULT_PATTERNS };
  for (const name of PATTERN_NAMES) {
    const own = usablePattern(read(PATTERN_STORAGE_KEYS[name]), locale);
    if (own) out[name] = own;
  }
  return out;
}

/** A time (Date or ISO text) in one of the patterns; empty for no or an unreadable time. */
export function formatTime(
  value: Date | string | null | undefined,
  name: PatternName,
  patterns: Patterns,
  locale: Locale,
): string {
  if (value === null || value === undefined || value === '') return '';
  const date = typeof value === 'string' ? new Date(value) : value;
  if (!isValid(date)) return '';
  return format(date, patterns[name], { locale });
}

/** What a date input shows while empty: the short-date pattern as DD, MM and YYYY. */
export function datePlaceholder(patterns: Patterns, locale: Locale): string {
  return format(new Date(2026, 10, 22), patterns.shortDate, { locale })
    .replace('2026', 'YYYY')
    .replace('26', 'YY')
    .replace('22', 'DD')
    .replace('11', 'MM');
}

// Whether the locale writes the day before the month in its short date.
function dayFirst(locale: Locale): boolean {
  const text = format(new Date(2026, 10, 22), 'P', { locale });
  return text.indexOf('22') < text.indexOf('11');
}

function yearFirst(locale: Locale): boolean {
  const text = format(new Date(2026, 10, 22), 'P', { locale });
  return text.indexOf('2026') < text.indexOf('11');
}

function compactDateForms(locale: Locale): string[] {
  const order = yearFirst(locale) ? ['y', 'M', 'd'] : dayFirst(locale) ? ['d', 'M', 'y'] : ['M', 'd', 'y'];
  const forms: string[] = [];
  for (const sep of ['.', '/', '-', ' ']) {
    for (const year of ['yyyy', 'yy']) {
      forms.push(order.map((p) => (p === 'y' ? year : p)).join(sep));
    }
    // Day and month only: this year.
    forms.push(order.filter((p) => p !== 'y').join(sep));
  }
  // All digits: ddMMyyyy and the like.
  forms.push(order.map((p) => (p === 'y' ? 'yyyy' : p + p)).join(''));
  // ISO 8601 reads the same in every locale.
  forms.push('yyyy-M-d');
  return forms;
}

const COMPACT_TIME_FORMS = ['H', 'H.mm', 'H:mm', 'HHmm', 'H:mm:ss', 'H.mm.ss', 'h a', 'ha', 'h.mm a', 'h:mm a', 'h.mma', 'h:mma'];

// The years a typed date may have: the service holds times as 64-bit
// nanoseconds (1677-09-21 to 2262-04-11), so whole years inside that span.
export const FIRST_YEAR = 1678;
export const LAST_YEAR = 2261;

// A pattern's "y" also takes two digits as the year 26; such a reading is
// left to the two-digit forms that follow. A reading with fewer than four
// year digits is never a year of the first century.
function tryParse(text: string, forms: readonly string[], locale: Locale, reference: Date, dated: boolean): Date | null {
  for (const form of forms) {
    const d = parse(text, form, reference, { locale });
    if (isValid(d) && d.getFullYear() >= 1000) return !dated || inRange(d) ? d : null;
  }
  return null;
}

function inRange(d: Date): boolean {
  return d.getFullYear() >= FIRST_YEAR && d.getFullYear() <= LAST_YEAR;
}

/** A typed date read with the short-date pattern or a compact numeric form; null when unreadable. */
export function parseDateInput(text: string, patterns: Patterns, locale: Locale, reference = new Date()): Date | null {
  const t = text.trim();
  if (!t) return null;
  return tryParse(t, [patterns.shortDate, patterns.longDate, ...compactDateForms(locale)], locale, reference, true);
}

/** A typed time read with the short-time pattern or a compact form; null when unreadable. */
export function parseTimeInput(text: string, patterns: Patterns, locale: Locale, reference = new Date()): Date | null {
  const t = text.trim();
  if (!t) return null;
  return tryParse(t, [patterns.shortTime, patterns.longTime, ...COMPACT_TIME_FORMS], locale, reference, false);
}
