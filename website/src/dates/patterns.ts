import { format, isValid, type Locale } from 'date-fns';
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

// date-fns letters that stand for a part of the time of day.
const TIME_LETTERS = new Set('aBbHhKkmpSs');

/**
 * A pattern cut where its date ends and its time starts: at the last
 * unquoted blank before the first time letter, so that a date and time can
 * break onto two lines there and nowhere else. Null when there is no such
 * place (a date or a time alone, or both joined as one token like "Pp").
 */
export function splitDateTimePattern(pattern: string): [date: string, blank: string, time: string] | null {
  let quoted = false;
  let blankStart = -1;
  let blankEnd = -1;
  let dateSeen = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === "'") {
      quoted = !quoted; // '' inside or outside quotes flips twice: a literal quote
      continue;
    }
    if (quoted) continue;
    if (c === ' ') {
      if (blankEnd !== i) blankStart = i;
      blankEnd = i + 1;
    } else if (TIME_LETTERS.has(c)) {
      if (!dateSeen || blankEnd < 0) return null;
      return [pattern.slice(0, blankStart), pattern.slice(blankStart, blankEnd), pattern.slice(blankEnd)];
    } else if (/[A-Za-z]/.test(c)) dateSeen = true;
  }
  return null;
}

/**
 * A time as formatTime words it, in the pieces splitDateTimePattern cuts its
 * pattern into (one piece when it cannot be cut); the pieces joined are
 * formatTime's text.
 */
export function formatTimeParts(
  value: Date | string | null | undefined,
  name: PatternName,
  patterns: Patterns,
  locale: Locale,
): string[] {
  const whole = formatTime(value, name, patterns, locale);
  const cut = splitDateTimePattern(patterns[name]);
  if (whole === '' || !cut) return [whole];
  const date = typeof value === 'string' ? new Date(value) : (value as Date);
  const parts = [format(date, cut[0], { locale }), cut[1], format(date, cut[2], { locale })];
  // A pattern whose pieces read differently apart (a token needing its neighbour) stays whole.
  return parts.join('') === whole ? parts : [whole];
}

/** What a date input shows while empty: the short-date pattern as DD, MM and YYYY. */
export function datePlaceholder(patterns: Patterns, locale: Locale): string {
  return format(new Date(2026, 10, 22), patterns.shortDate, { locale })
    .replace('2026', 'YYYY')
    .replace('26', 'YY')
    .replace('22', 'DD')
    .replace('11', 'MM');
}
