// What the number fields store: the typed number brought inside its field's bounds, so the
// stored value is the one the engine acts on and the field shows once it loses the focus.
import { boundNumber, numberBounds, type NumberBound } from "../../engine/records";

/** The typed number, or `fallback` when the field is empty, zero or not a number. */
export function typedNumber(raw: string, fallback: number): number {
  const n = Number(raw);
  return raw.trim() === "" || !Number.isFinite(n) || n === 0 ? fallback : n;
}

/** The stored value for the typed text; empty, zero or no number gives the lower bound. */
export function fromField(bound: NumberBound, raw: string): number {
  return boundNumber(typedNumber(raw, bound.min), bound);
}

/** The hold field is typed in whole seconds and stored in milliseconds. */
export const holdFieldBound: NumberBound = {
  min: numberBounds.emergencyHoldMs.min / 1000,
  max: numberBounds.emergencyHoldMs.max / 1000,
  step: numberBounds.emergencyHoldMs.step / 1000,
  default: numberBounds.emergencyHoldMs.default / 1000,
};

export function holdMsFromField(raw: string): number {
  return fromField(holdFieldBound, raw) * 1000;
}

/** Whole seconds shown for a stored hold, halves rounded up. */
export function holdFieldValue(holdMs: number): number {
  return Math.round(holdMs / 1000);
}
