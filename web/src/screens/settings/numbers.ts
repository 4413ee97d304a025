// What the number fields store: the lower bound is enforced, the spinner's upper bound is
// only a hint, except where the field says otherwise.

/** The typed number, or `fallback` when the field is empty, zero or not a number. */
export function typedNumber(raw: string, fallback: number): number {
  const n = Number(raw);
  return raw.trim() === "" || !Number.isFinite(n) || n === 0 ? fallback : n;
}

export const atLeast = (min: number) => (raw: string) => Math.max(min, typedNumber(raw, min));

export const durationFromField = atLeast(1);
export const workMinFromField = atLeast(5);
export const breakMinFromField = atLeast(1);
export const idleResetMinFromField = atLeast(1);
export const warnSecFromField = atLeast(0);
export const postponeMinFromField = atLeast(1);
export const verseRotateSecFromField = atLeast(5);
export const warnBeforeMinFromField = atLeast(0);

/** The postponement limit is the one field whose upper bound is enforced too. */
export function postponeMaxFromField(raw: string): number {
  return Math.min(5, Math.max(0, typedNumber(raw, 0)));
}

/** The hold field is typed in seconds and stored in milliseconds. */
export function holdMsFromField(raw: string): number {
  return Math.max(3, typedNumber(raw, 3)) * 1000;
}

/** Whole seconds shown for a stored hold, halves rounded up. */
export function holdFieldValue(holdMs: number): number {
  return Math.round(holdMs / 1000);
}
