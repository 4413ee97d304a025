// The seeded order of a lock's verses and tips. Every lock window of one lock derives the same
// seed from the lock's end, so all of them show the same sequence.

import { breakThemes, verseThemes } from "./themes";
import { breakTips } from "./tips";
import type { BreakTip, LockTheme, Verse } from "./types";
import { verses } from "./verses.generated";

const multiplier = 1103515245;
const increment = 12345;
const mask = 2147483647;
/** Mixed into the seed of the verses on death so the two topics do not move in step. */
const mawtSeedXor = 6250335;

/**
 * One step of the generator in double precision. The product and the sum are rounded
 * separately (JS never fuses them); the product passes 2^53 for most r, and the order
 * depends on exactly this rounding.
 */
export function shuffleNext(r: number): number {
  const p = r * multiplier;
  const x = p + increment;
  // The remainder of doubles is exact, so this is x's integer value AND the mask.
  return Math.trunc(x) % (mask + 1);
}

/** Fisher–Yates from the back, driven by `shuffleNext`; the input is left as it was. */
export function seededShuffle<T>(list: readonly T[], seed: number): T[] {
  const copy = list.slice();
  let r = Math.abs(seed);
  if (r === 0 || !Number.isFinite(r)) r = 1;
  for (let e = copy.length - 1; e >= 1; e--) {
    r = shuffleNext(r);
    const j = r % (e + 1);
    const item = copy[e];
    copy[e] = copy[j];
    copy[j] = item;
  }
  return copy;
}

function interleave<T>(a: readonly T[], b: readonly T[]): T[] {
  const out: T[] = [];
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (i < a.length) out.push(a[i]);
    if (i < b.length) out.push(b[i]);
  }
  return out;
}

/** The twenty verses, each topic shuffled on its own, alternating salat and mawt. */
export function verseOrder(seed: number): Verse[] {
  const salat = seededShuffle(
    verses.filter((v) => v.topic === "salat"),
    seed,
  );
  // `| 0` is the signed 32-bit conversion: modulo 2^32, NaN gives 0.
  const mawt = seededShuffle(
    verses.filter((v) => v.topic === "mawt"),
    (seed | 0) ^ mawtSeedXor,
  );
  return interleave(salat, mawt);
}

export function tipOrder(seed: number): BreakTip[] {
  return seededShuffle(breakTips, seed);
}

export function verseTheme(verse: Verse, index: number): LockTheme {
  return verseThemes[verse.topic][Math.floor(index / 2) % 5];
}

export function breakTheme(index: number): LockTheme {
  return breakThemes[Math.abs(index) % 4];
}
