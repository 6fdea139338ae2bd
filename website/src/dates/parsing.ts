// Typed dates and times, read with the shown patterns and compact numeric
// forms. Apart from the formatter, so that only the pages with inputs carry
// the date parser.
import { format, isValid, parse, type Locale } from 'date-fns';
import type { Patterns } from './patterns';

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
