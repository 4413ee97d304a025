// Weekday chips shared by the prayer rows and the break rule. An empty `days` list means
// every day, so the toggle never stores a full list of seven.

export const allDays: readonly number[] = [0, 1, 2, 3, 4, 5, 6];

export const dayNames: readonly string[] = ["রবি", "সোম", "মঙ্গল", "বুধ", "বৃহঃ", "শুক্র", "শনি"];

export function daysActive(days: readonly number[], day: number): boolean {
  return days.length === 0 || days.includes(day);
}

export function toggleDays(days: readonly number[], day: number): number[] {
  const base = days.length > 0 ? days : allDays;
  const next = base.includes(day)
    ? base.filter((d) => d !== day)
    : [...base, day].sort((a, b) => a - b);
  return allDays.every((d) => next.includes(d)) ? [] : next;
}

/** A stored entry may lack its list; the program's own writers always give one. */
export function daysOf(days: unknown): number[] {
  return Array.isArray(days) ? (days as number[]) : [];
}
