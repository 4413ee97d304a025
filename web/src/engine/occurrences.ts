// Clock texts and weekdays turned into instants: dated prayer occurrences around a moment,
// the break rule's daily window and the work target. Pure: the moment is always an argument.

import type { BreakRule, PrayerEntry } from "./records";

export interface HourMinute {
  hour: number;
  minute: number;
}

export interface Occurrence {
  prayer: PrayerEntry;
  start: number;
  end: number;
}

const CLOCK_PATTERN = /^([0-9]{1,2}):([0-9]{2})$/;

/** "5:00", "05:00" and " 05:00 " give 5:00; anything else (or out of range) gives undefined. */
export function parseHM(text: string): HourMinute | undefined {
  if (typeof text !== "string") return undefined;
  const match = CLOCK_PATTERN.exec(text.trim());
  if (!match) return undefined;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  if (hour > 23 || minute > 59) return undefined;
  return { hour, minute };
}

/** Local midnight of the calendar day `days` after the moment's day; built from calendar fields. */
export function addDays(moment: number, days: number): number {
  const d = new Date(moment);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, 0, 0, 0, 0).getTime();
}

const hourMs = 3600000;

/** Calendar fields down to the minute as one number that grows with them. */
function minuteKey(year: number, month: number, day: number, hour: number, minute: number): number {
  return ((year * 12 + month) * 31 + day) * 1440 + hour * 60 + minute;
}

function localMinuteKey(t: number): number {
  const d = new Date(t);
  return minuteKey(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes());
}

/**
 * The instant the local clock shows that day and time. A time that a daylight-saving change
 * skips gives the moment the gap ends (02:30 on a day that jumps from 02:00 to 03:00 gives
 * 03:00); a time shown twice gives its first showing.
 */
export function localInstant(
  year: number,
  month: number,
  day: number,
  hour: number,
  minute: number,
): number {
  const instant = new Date(year, month, day, hour, minute, 0, 0).getTime();
  const shown = new Date(instant);
  if (shown.getHours() === hour && shown.getMinutes() === minute) return instant;
  // Skipped: the first instant whose local time is at or after the asked one. Gaps last at
  // most a few hours, and the local clock only moves forward around one.
  const wanted = minuteKey(year, month, day, hour, minute);
  const reached = (t: number) => localMinuteKey(t) >= wanted;
  let lo = instant - 3 * hourMs;
  let hi = instant + 3 * hourMs;
  if (reached(lo) || !reached(hi)) return instant;
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2);
    if (reached(mid)) hi = mid;
    else lo = mid;
  }
  return hi;
}

function appliesOnWeekday(days: readonly number[] | undefined, weekday: number): boolean {
  return !Array.isArray(days) || days.length === 0 || days.includes(weekday);
}

/** Occurrences of yesterday, today and tomorrow, sorted by start (stable). */
export function occurrencesAround(now: number, prayers: readonly PrayerEntry[]): Occurrence[] {
  const list: Occurrence[] = [];
  if (!Array.isArray(prayers)) return list;
  for (const offset of [-1, 0, 1]) {
    const midnight = new Date(addDays(now, offset));
    const weekday = midnight.getDay();
    for (const prayer of prayers) {
      if (!prayer || prayer.enabled === false) continue;
      if (!appliesOnWeekday(prayer.days, weekday)) continue;
      const hm = parseHM(prayer.time);
      if (!hm) continue;
      const start = localInstant(
        midnight.getFullYear(),
        midnight.getMonth(),
        midnight.getDate(),
        hm.hour,
        hm.minute,
      );
      const minutes = Math.max(1, Number(prayer.duration));
      // A duration that is not a number still locks for the one-minute floor.
      const end = start + (Number.isFinite(minutes) ? minutes : 1) * 60000;
      list.push({ prayer, start, end });
    }
  }
  // Array.prototype.sort is stable, so equal starts keep list order.
  return list.sort((a, b) => a.start - b.start);
}

export function activeOccurrence(
  now: number,
  prayers: readonly PrayerEntry[],
): Occurrence | undefined {
  return occurrencesAround(now, prayers).find((o) => o.start <= now && now < o.end);
}

export function nextOccurrence(
  now: number,
  prayers: readonly PrayerEntry[],
): Occurrence | undefined {
  return occurrencesAround(now, prayers).find((o) => o.start > now);
}

/** Whether the break rule applies at `now`; the weekday is always that of the current day. */
export function inRuleWindow(now: number, rule: BreakRule): boolean {
  const d = new Date(now);
  if (!appliesOnWeekday(rule.days, d.getDay())) return false;
  const from = parseHM(rule.fromTime);
  const to = parseHM(rule.toTime);
  if (!from || !to) return true;
  const m = d.getHours() * 60 + d.getMinutes();
  const a = from.hour * 60 + from.minute;
  const b = to.hour * 60 + to.minute;
  if (a === b) return true;
  if (a < b) return a <= m && m < b;
  return m >= a || m < b;
}

export function workTargetMs(rule: BreakRule, postpones: number): number {
  return (rule.workMin + postpones * rule.postponeMin) * 60000;
}
