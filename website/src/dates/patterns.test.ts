import { enUS } from 'date-fns/locale/en-US';
import { de } from 'date-fns/locale/de';
import { sv } from 'date-fns/locale/sv';
import { es } from 'date-fns/locale/es';
import { describe, expect, it } from 'vitest';
import {
  datePlaceholder,
  DEFAULT_PATTERNS,
  formatTime,
  formatTimeParts,
  resolvePatterns,
  splitDateTimePattern,
  usablePattern,
} from './patterns';
import { parseDateInput, parseTimeInput } from './parsing';
import { translateWindowsPattern } from './windowsPattern';

// 12:36:11.042 local time on Tuesday 27 January 2026.
const AT = new Date(2026, 0, 27, 12, 36, 11, 42);

describe('Windows pattern translation', () => {
  it.each([
    ['dd.MM.yyyy', 'dd.MM.yyyy', '27.01.2026'],
    ['d/M/yy', 'd/M/yy', '27/1/26'],
    ['dddd, MMMM d, yyyy', 'EEEE, MMMM d, yyyy', 'Tuesday, January 27, 2026'],
    ['ddd MMM', 'EEE MMM', 'Tue Jan'],
    ['HH:mm:ss', 'HH:mm:ss', '12:36:11'],
    ['h:mm tt', 'h:mm a', '12:36 PM'],
    ['hh:mm t', 'hh:mm aaaaa', '12:36 p'],
    ['HH:mm:ss.fff', 'HH:mm:ss.SSS', '12:36:11.042'],
    ['yyyy-MM-dd', 'yyyy-MM-dd', '2026-01-27'],
    ['%d', 'd', '27'],
    // Text that Windows copies as it is, quoted or not.
    ["'Week' d", "'Week' d", 'Week 27'],
    ['"at" HH', "'at' HH", 'at 12'],
    ['\\h HH', "'h' HH", 'h 12'],
    ["d\\'", "d''", "27'"],
    ['yyyy年M月d日', 'yyyy年M月d日', '2026年1月27日'],
    ['d. MMMM yyyy', 'd. MMMM yyyy', '27. January 2026'],
    // Letters that are no specifier are literal in Windows.
    ['dd x', "dd 'x'", '27 x'],
  ])('%s reads as %s', (windows, dateFns, shown) => {
    expect(translateWindowsPattern(windows)).toBe(dateFns);
    expect(formatTime(AT, 'shortDate', { ...DEFAULT_PATTERNS, shortDate: dateFns }, enUS)).toBe(shown);
  });

  it.each([[''], ['"unclosed'], ["'also"], ['trailing\\'], ['.,- :/']])('%j is unusable', (p) => {
    expect(usablePattern(p, enUS)).toBeNull();
  });
});

describe('the five patterns', () => {
  const none = () => null;

  it('default to the locale forms', () => {
    const p = resolvePatterns(none, enUS);
    expect(formatTime(AT, 'fullDateTime', p, enUS)).toBe('Jan 27, 2026 12:36 PM');
    expect(formatTime(AT, 'longDate', p, enUS)).toBe('Tuesday, January 27th, 2026');
    expect(formatTime(AT, 'longTime', p, enUS)).toBe('12:36:11 PM');
    expect(formatTime(AT, 'shortDate', p, enUS)).toBe('01/27/2026');
    expect(formatTime(AT, 'shortTime', p, enUS)).toBe('12:36 PM');
  });

  it('follow a Swedish locale', () => {
    const p = resolvePatterns(none, sv);
    expect(formatTime(AT, 'shortDate', p, sv)).toBe('2026-01-27');
    expect(formatTime(AT, 'shortTime', p, sv)).toBe('12:36');
    expect(formatTime(AT, 'fullDateTime', p, sv)).toBe('27 jan. 2026 12:36');
  });

  it('take a usable stored pattern and fall back for an unusable one', () => {
    const stored: Record<string, string> = {
      'dateTimeFormat.shortDate': 'dd.MM.yyyy',
      'dateTimeFormat.shortTime': '"broken',
      'dateTimeFormat.longTime': 'HH:mm:ss',
    };
    const p = resolvePatterns((k) => stored[k] ?? null, enUS);
    expect(formatTime(AT, 'shortDate', p, enUS)).toBe('27.01.2026');
    expect(formatTime(AT, 'shortTime', p, enUS)).toBe('12:36 PM');
    expect(formatTime(AT, 'longTime', p, enUS)).toBe('12:36:11');
  });

  it('show nothing for a missing or unreadable time', () => {
    const p = resolvePatterns(none, enUS);
    expect(formatTime(null, 'shortDate', p, enUS)).toBe('');
    expect(formatTime('not a time', 'shortDate', p, enUS)).toBe('');
  });
});

describe('typed dates and times', () => {
  const ref = new Date(2026, 5, 1);
  const day = (d: Date | null) => d && [d.getFullYear(), d.getMonth() + 1, d.getDate()];
  const clock = (d: Date | null) => d && [d.getHours(), d.getMinutes()];

  it.each([
    ['01/27/2026', enUS, [2026, 1, 27]],
    ['1.27.2026', enUS, [2026, 1, 27]],
    ['1.27', enUS, [2026, 1, 27]],
    ['27.1.2026', de, [2026, 1, 27]],
    ['27.01.26', de, [2026, 1, 27]],
    ['2026-01-27', sv, [2026, 1, 27]],
    ['1/13/2026', enUS, [2026, 1, 13]],
    ['2026-01-13', enUS, [2026, 1, 13]],
    ['13.1.2026', de, [2026, 1, 13]],
    ['2026-1-13', de, [2026, 1, 13]],
    ['13/1/2026', es, [2026, 1, 13]],
    ['1/13/26', enUS, [2026, 1, 13]],
  ] as const)('%s in %s', (text, locale, want) => {
    expect(day(parseDateInput(text, resolvePatterns(() => null, locale), locale, ref))).toEqual(want);
  });

  it.each([
    ['12:36 PM', enUS, [12, 36]],
    ['9', enUS, [9, 0]],
    ['9.30', enUS, [9, 30]],
    ['9 pm', enUS, [21, 0]],
    ['9.30 pm', enUS, [21, 30]],
    ['1730', de, [17, 30]],
    ['17:30', sv, [17, 30]],
  ] as const)('%s in %s', (text, locale, want) => {
    expect(clock(parseTimeInput(text, resolvePatterns(() => null, locale), locale, ref))).toEqual(want);
  });

  // No reading of a short year as the first century or the 1900s, and none
  // outside the years the service can hold.
  it.each([
    ['1/13/0026', enUS],
    ['0013-01-13', enUS],
    ['13.1.0026', de],
    ['1/13/1492', enUS],
    ['1/13/2262', enUS],
    ['13/13/2026', enUS],
    ['31.02.2026', de],
  ] as const)('%s in %s is no date', (text, locale) => {
    expect(parseDateInput(text, resolvePatterns(() => null, locale), locale, ref)).toBeNull();
  });

  it.each([
    [enUS, DEFAULT_PATTERNS.shortDate, 'MM/DD/YYYY'],
    [de, DEFAULT_PATTERNS.shortDate, 'DD.MM.YYYY'],
    [sv, DEFAULT_PATTERNS.shortDate, 'YYYY-MM-DD'],
    [enUS, 'd/M/yy', 'DD/MM/YY'],
  ] as const)('an empty date input in %s shows the pattern %s as %s', (locale, shortDate, want) => {
    expect(datePlaceholder({ ...DEFAULT_PATTERNS, shortDate }, locale)).toBe(want);
  });

  it('refuses text that is no time', () => {
    expect(parseDateInput('soon', resolvePatterns(() => null, enUS), enUS, ref)).toBeNull();
    expect(parseTimeInput('25:99', resolvePatterns(() => null, enUS), enUS, ref)).toBeNull();
  });
});

describe('a date and time cut where a line may break', () => {
  it.each([
    ['PP p', ['PP', ' ', 'p'], ['Jan 27, 2026', ' ', '12:36 PM']],
    ['dd.MM.yyyy  HH:mm', ['dd.MM.yyyy', '  ', 'HH:mm'], ['27.01.2026', '  ', '12:36']],
    ["EEEE d MMM 'at' h:mm a", ["EEEE d MMM 'at'", ' ', 'h:mm a'], ['Tuesday 27 Jan at', ' ', '12:36 PM']],
    // A blank inside quotes is text, not a place to break.
    ["yyyy-MM-dd' 'HH:mm", null, ['2026-01-27 12:36']],
    ["d 'o''clock' MMM HH", ['d \'o\'\'clock\' MMM', ' ', 'HH'], ["27 o'clock Jan", ' ', '12']],
    // Time first, a date or a time alone, or one joined token: nothing to cut.
    ['HH:mm dd.MM', null, ['12:36 27.01']],
    ['PPPP', null, ['Tuesday, January 27th, 2026']],
    ['p', null, ['12:36 PM']],
    ['Pp', null, ['01/27/2026, 12:36 PM']],
  ] as const)('%s', (pattern, cut, shown) => {
    expect(splitDateTimePattern(pattern)).toEqual(cut);
    const patterns = { ...DEFAULT_PATTERNS, fullDateTime: pattern };
    const parts = formatTimeParts(AT, 'fullDateTime', patterns, enUS);
    expect(parts).toEqual(shown);
    expect(parts.join('')).toBe(formatTime(AT, 'fullDateTime', patterns, enUS));
  });

  it('no time, or an unreadable one, is one empty piece', () => {
    expect(formatTimeParts(null, 'fullDateTime', DEFAULT_PATTERNS, enUS)).toEqual(['']);
    expect(formatTimeParts('soon', 'fullDateTime', DEFAULT_PATTERNS, enUS)).toEqual(['']);
  });
});
