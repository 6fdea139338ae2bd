import { enUS, sv } from 'date-fns/locale';
import { describe, expect, it } from 'vitest';
import { DEFAULT_PATTERNS } from '../../dates/patterns';
import {
  dateFilterOf,
  EMPTY_RANGE,
  END_OF_DAY,
  formatTimeOfDay,
  rangeInvalid,
  readDate,
  readTypedTime,
  START_OF_DAY,
  TIME_OPTIONS,
  withCalendarRange,
  type TimeRange,
} from './timeFilter';

const p = DEFAULT_PATTERNS;
const t = (hours: number, minutes = 0, seconds = 0, milliseconds = 0) => ({ hours, minutes, seconds, milliseconds });

describe('the time input', () => {
  it('offers 48 times every 30 minutes from midnight', () => {
    expect(TIME_OPTIONS).toHaveLength(48);
    expect(formatTimeOfDay(TIME_OPTIONS[0]!, p, enUS)).toBe('12:00 AM');
    expect(formatTimeOfDay(TIME_OPTIONS[1]!, p, enUS)).toBe('12:30 AM');
    expect(formatTimeOfDay(TIME_OPTIONS[47]!, p, enUS)).toBe('11:30 PM');
    expect(formatTimeOfDay(TIME_OPTIONS[27]!, p, sv)).toBe('13:30');
  });

  it.each([
    ['9:15 PM', enUS, t(21, 15)],
    ['9:15 pm', enUS, t(21, 15)],
    ['21.15', enUS, t(21, 15)],
    ['2115', enUS, t(21, 15)],
    ['7', enUS, t(7)],
    ['7am', enUS, t(7)],
    ['13:30', sv, t(13, 30)],
    ['', enUS, null],
    ['   ', enUS, null],
    ['soon', enUS, 'invalid'],
    ['25:00', enUS, 'invalid'],
    ['12:61', sv, 'invalid'],
  ] as const)('reads %j', (text, locale, want) => {
    expect(readTypedTime(text, p, locale)).toEqual(want);
  });

  it('an unreadable date from the date input is invalid, none is unset', () => {
    expect(readDate(new Date(Number.NaN))).toBe('invalid');
    expect(readDate(null)).toBeNull();
    expect(readDate(new Date(2026, 0, 27))).toEqual(new Date(2026, 0, 27));
  });
});

describe('the filter sent', () => {
  it('writes a complete end in local time as UTC ISO with milliseconds', () => {
    const r: TimeRange = {
      from: { date: new Date(2026, 0, 27), time: t(12, 30) },
      to: { date: new Date(2026, 0, 28), time: END_OF_DAY },
    };
    const f = dateFilterOf(r);
    expect(f.start).toBe(new Date(2026, 0, 27, 12, 30).toISOString());
    expect(f.end).toBe(new Date(2026, 0, 28, 23, 59, 59, 999).toISOString());
    expect(f.start).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('sends an end only once both its date and its time are set and readable', () => {
    expect(dateFilterOf(EMPTY_RANGE)).toEqual({ start: null, end: null });
    const cases: TimeRange['from'][] = [
      { date: new Date(2026, 0, 27), time: null },
      { date: null, time: t(1) },
      { date: 'invalid', time: t(1) },
      { date: new Date(2026, 0, 27), time: 'invalid' },
    ];
    for (const from of cases) expect(dateFilterOf({ from, to: EMPTY_RANGE.to }).start).toBeNull();
  });

  it('takes an end even when the range is the wrong way round', () => {
    const r: TimeRange = {
      from: { date: new Date(2026, 0, 28), time: t(0) },
      to: { date: new Date(2026, 0, 27), time: t(0) },
    };
    expect(rangeInvalid(r)).toBe(true);
    expect(dateFilterOf(r).start).not.toBeNull();
    expect(dateFilterOf(r).end).not.toBeNull();
  });
});

describe('"Invalid range"', () => {
  const day = new Date(2026, 0, 27);
  it.each([
    ['empty', EMPTY_RANGE, false],
    ['From only', { from: { date: day, time: t(9) }, to: { date: null, time: null } }, false],
    ['From before To', { from: { date: day, time: t(9) }, to: { date: day, time: t(10) } }, false],
    ['From equal To', { from: { date: day, time: t(9) }, to: { date: day, time: t(9) } }, false],
    ['From after To', { from: { date: day, time: t(10) }, to: { date: day, time: t(9) } }, true],
    ['an invalid date', { from: { date: 'invalid', time: null }, to: { date: null, time: null } }, true],
    ['an invalid time', { from: { date: null, time: null }, to: { date: day, time: 'invalid' } }, true],
  ] as const)('%s → %s', (_name, r, want) => {
    expect(rangeInvalid(r as TimeRange)).toBe(want);
  });
});

describe('the range calendar', () => {
  const a = new Date(2026, 0, 10);
  const b = new Date(2026, 0, 12);
  it('sets both dates with the whole days when no time was chosen', () => {
    expect(withCalendarRange(EMPTY_RANGE, a, b)).toEqual({
      from: { date: a, time: START_OF_DAY },
      to: { date: b, time: END_OF_DAY },
    });
  });

  it('keeps the times already chosen and orders the days', () => {
    const r: TimeRange = { from: { date: null, time: t(8) }, to: { date: null, time: t(17, 30) } };
    expect(withCalendarRange(r, b, a)).toEqual({ from: { date: a, time: t(8) }, to: { date: b, time: t(17, 30) } });
  });

  it('the whole last day reaches its last millisecond', () => {
    const f = dateFilterOf(withCalendarRange(EMPTY_RANGE, a, a));
    expect(new Date(f.end!).getTime() - new Date(f.start!).getTime()).toBe(24 * 3600 * 1000 - 1);
  });
});
