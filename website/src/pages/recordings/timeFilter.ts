// The time filter's two ends: a date and a time of day each, read in local
// time and sent as UTC ISO text.
import { format, isValid, type Locale } from 'date-fns';
import { parseTimeInput } from '../../dates/parsing';
import type { Patterns } from '../../dates/patterns';

export interface TimeOfDay {
  hours: number;
  minutes: number;
  seconds: number;
  milliseconds: number;
}

/** A date or time of an end: unset, readable, or typed but unreadable. */
export type Part<T> = T | null | 'invalid';

export interface FilterEnd {
  date: Part<Date>;
  time: Part<TimeOfDay>;
}

export interface TimeRange {
  from: FilterEnd;
  to: FilterEnd;
}

export const EMPTY_END: FilterEnd = { date: null, time: null };
export const EMPTY_RANGE: TimeRange = { from: EMPTY_END, to: EMPTY_END };

export const START_OF_DAY: TimeOfDay = { hours: 0, minutes: 0, seconds: 0, milliseconds: 0 };
export const END_OF_DAY: TimeOfDay = { hours: 23, minutes: 59, seconds: 59, milliseconds: 999 };

/** The 48 offered times: every 30 minutes from midnight. */
export const TIME_OPTIONS: readonly TimeOfDay[] = Array.from({ length: 48 }, (_, i) => ({
  hours: Math.floor(i / 2),
  minutes: (i % 2) * 30,
  seconds: 0,
  milliseconds: 0,
}));

export function sameTime(a: TimeOfDay, b: TimeOfDay): boolean {
  return a.hours === b.hours && a.minutes === b.minutes && a.seconds === b.seconds && a.milliseconds === b.milliseconds;
}

function atTime(day: Date, t: TimeOfDay): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), t.hours, t.minutes, t.seconds, t.milliseconds);
}

/** A time of day as the short-time pattern shows it. */
export function formatTimeOfDay(t: TimeOfDay, patterns: Patterns, locale: Locale): string {
  return format(atTime(new Date(2000, 0, 1), t), patterns.shortTime, { locale });
}

/** A typed time; '' is unset, text that reads as no time is 'invalid'. */
export function readTypedTime(text: string, patterns: Patterns, locale: Locale): Part<TimeOfDay> {
  if (!text.trim()) return null;
  const d = parseTimeInput(text, patterns, locale, new Date(2000, 0, 1));
  if (!d) return 'invalid';
  return { hours: d.getHours(), minutes: d.getMinutes(), seconds: d.getSeconds(), milliseconds: d.getMilliseconds() };
}

/** A date from the date input: an unreadable one is 'invalid'. */
export function readDate(d: Date | null): Part<Date> {
  if (d === null) return null;
  return isValid(d) ? d : 'invalid';
}

/** The end's instant, or null unless both its date and its time are readable. */
export function endInstant(end: FilterEnd): Date | null {
  if (end.date === null || end.date === 'invalid' || end.time === null || end.time === 'invalid') return null;
  return atTime(end.date, end.time);
}

export function isComplete(end: FilterEnd): boolean {
  return endInstant(end) !== null;
}

function isInvalid(end: FilterEnd): boolean {
  return end.date === 'invalid' || end.time === 'invalid';
}

/** "Invalid range": an end unreadable, or both complete and From after To. */
export function rangeInvalid(r: TimeRange): boolean {
  if (isInvalid(r.from) || isInvalid(r.to)) return true;
  const a = endInstant(r.from);
  const b = endInstant(r.to);
  return a !== null && b !== null && a.getTime() > b.getTime();
}

/** The dateFilter sent: each end as soon as it is complete, valid range or not. */
export function dateFilterOf(r: TimeRange): { start: string | null; end: string | null } {
  return { start: endInstant(r.from)?.toISOString() ?? null, end: endInstant(r.to)?.toISOString() ?? null };
}

/**
 * A range chosen in the calendar: both dates set, the times already chosen
 * kept, else the first millisecond of the first day and the last of the last.
 */
export function withCalendarRange(r: TimeRange, first: Date, last: Date): TimeRange {
  const [a, b] = first.getTime() <= last.getTime() ? [first, last] : [last, first];
  const keep = (t: Part<TimeOfDay>, otherwise: TimeOfDay) => (t === null || t === 'invalid' ? otherwise : t);
  return {
    from: { date: a, time: keep(r.from.time, START_OF_DAY) },
    to: { date: b, time: keep(r.to.time, END_OF_DAY) },
  };
}
