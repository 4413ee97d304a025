// Bengali digits for every number the page shows, the countdown and the 12-hour clock.

import { parseHM } from "../engine/occurrences";

/** The digits 0 to 9, one UTF-16 unit each. */
export const bengaliDigits = "০১২৩৪৫৬৭৮৯";

export function toBengaliDigits(value: unknown): string {
  return String(value).replace(/[0-9]/g, (d) => bengaliDigits[d.charCodeAt(0) - 48]);
}

function twoDigits(n: number): string {
  return toBengaliDigits(String(n).padStart(2, "0"));
}

/** A span as MM:SS, or HH:MM:SS from one hour on; part of a second counts as a whole one. */
export function formatCountdown(ms: number): string {
  // A missing time shows as zero rather than "NaN".
  const s = Number.isFinite(ms) ? Math.max(0, Math.ceil(ms / 1000)) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0
    ? `${twoDigits(h)}:${twoDigits(m)}:${twoDigits(sec)}`
    : `${twoDigits(m)}:${twoDigits(sec)}`;
}

/** "13:15" gives "১:১৫ PM"; a text that is not a clock comes back unchanged. */
export function formatClock12(clock: string): string {
  const hm = parseHM(clock);
  if (!hm) return clock;
  const marker = hm.hour < 12 ? "AM" : "PM";
  const figure = hm.hour % 12 === 0 ? 12 : hm.hour % 12;
  return `${toBengaliDigits(figure)}:${twoDigits(hm.minute)} ${marker}`;
}
