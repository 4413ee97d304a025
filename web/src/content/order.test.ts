import { describe, expect, it } from "vitest";
import {
  breakTheme,
  breakThemes,
  breakTips,
  seededShuffle,
  shuffleNext,
  tipOrder,
  verseOrder,
  verses,
  verseTheme,
  verseThemes,
} from "./index";

const digits = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9];
const verseIndexes = (seed: number) => verseOrder(seed).map((v) => verses.indexOf(v));
const tipIndexes = (seed: number) => tipOrder(seed).map((t) => breakTips.indexOf(t));

describe("shuffleNext", () => {
  it("rounds the product and the sum separately", () => {
    const first = shuffleNext(1);
    expect(first).toBe(1103527590);
    // Exact integer arithmetic would give 377401575 here.
    expect(shuffleNext(first)).toBe(377401600);
  });

  it("stays within 31 bits for the largest state", () => {
    const r = shuffleNext(2147483647);
    expect(r).toBeGreaterThanOrEqual(0);
    expect(r).toBeLessThan(2 ** 31);
    expect(Number.isInteger(r)).toBe(true);
  });
});

describe("seededShuffle", () => {
  it.each([
    [1, [8, 3, 2, 7, 5, 6, 4, 9, 1, 0]],
    [28333333, [2, 9, 8, 4, 5, 7, 3, 0, 1, 6]],
  ])("seed %i", (seed, expected) => {
    expect(seededShuffle(digits, seed)).toEqual(expected);
  });

  it("treats 0, NaN and a negated seed like their positive counterparts", () => {
    expect(seededShuffle(digits, 0)).toEqual(seededShuffle(digits, 1));
    expect(seededShuffle(digits, NaN)).toEqual(seededShuffle(digits, 1));
    expect(seededShuffle(digits, -28333333)).toEqual(seededShuffle(digits, 28333333));
  });

  it("leaves its input alone and short lists unchanged", () => {
    const input = digits.slice();
    seededShuffle(input, 5);
    expect(input).toEqual(digits);
    expect(seededShuffle([], 5)).toEqual([]);
    expect(seededShuffle(["only"], 5)).toEqual(["only"]);
  });
});

describe("verseOrder and tipOrder", () => {
  it("orders a lock ending at 1700000000000", () => {
    const seed = Math.floor(1700000000000 / 60000);
    expect(seed).toBe(28333333);
    expect(seed ^ 6250335).toBe(32442954);
    expect(verseIndexes(seed)).toEqual([
      2, 11, 9, 16, 8, 13, 4, 17, 5, 18, 7, 19, 3, 12, 0, 10, 1, 15, 6, 14,
    ]);
    expect(tipIndexes(seed)).toEqual([2, 9, 8, 4, 5, 7, 3, 0, 1, 6]);
  });

  it("orders a lock ending one minute later differently", () => {
    const seed = Math.floor(1700000060000 / 60000);
    expect(verseIndexes(seed)).toEqual([
      6, 14, 3, 13, 9, 15, 5, 16, 1, 11, 7, 12, 2, 17, 0, 19, 8, 18, 4, 10,
    ]);
    expect(tipIndexes(seed)).toEqual([6, 3, 9, 5, 1, 7, 2, 0, 8, 4]);
  });

  it("always alternates the two topics", () => {
    const topics = verseOrder(12345).map((v) => v.topic);
    expect(topics).toEqual(Array.from({ length: 20 }, (_, i) => (i % 2 ? "mawt" : "salat")));
  });
});

describe("themes", () => {
  it("cycles the break themes by index", () => {
    expect([0, 1, 2, 3, 4, 5, -1].map(breakTheme)).toEqual(
      [0, 1, 2, 3, 0, 1, 1].map((i) => breakThemes[i]),
    );
  });

  it("steps the verse themes once every two items", () => {
    const order = verseOrder(28333333);
    expect(verseTheme(order[9], 9)).toBe(verseThemes.mawt[4]);
    expect(verseTheme(order[10], 10)).toBe(verseThemes.salat[0]);
    expect(verseTheme(order[0], 0)).toBe(verseThemes.salat[0]);
    expect(verseTheme(order[3], 3)).toBe(verseThemes.mawt[1]);
  });
});
