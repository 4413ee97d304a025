import { describe, expect, it } from "vitest";
import { daysActive, toggleDays } from "./days";
import { numberBounds } from "../../engine/records";
import { fromField, holdFieldValue, holdMsFromField } from "./numbers";

describe("weekday toggle", () => {
  it.each<[number[], number, number[]]>([
    [[2], 2, []], // removing the last day means every day again
    [[], 2, [0, 1, 3, 4, 5, 6]], // all active: the clicked day goes off
    [[1, 5], 3, [1, 3, 5]], // added days stay sorted
    [[0, 1, 2, 3, 4, 6], 5, []], // completing the week stores the empty list
  ])("%j toggling %i gives %j", (days, day, expected) => {
    expect(toggleDays(days, day)).toEqual(expected);
  });

  it("treats an empty list as every day", () => {
    expect(daysActive([], 4)).toBe(true);
    expect(daysActive([1], 4)).toBe(false);
  });
});

describe("number fields", () => {
  const b = numberBounds;
  const field = (bound: (typeof b)[keyof typeof b]) => (raw: string) => fromField(bound, raw);
  it.each<[string, (raw: string) => number, string, number]>([
    ["duration", field(b.duration), "0", 1],
    ["duration", field(b.duration), "-3", 1],
    ["duration", field(b.duration), "", 1],
    ["duration", field(b.duration), "abc", 1],
    ["duration", field(b.duration), "500", 240],
    ["duration", field(b.duration), "12.5", 12.5],
    ["workMin", field(b.workMin), "481", 480],
    ["workMin", field(b.workMin), "4", 5],
    ["warnSec", field(b.warnSec), "", 0],
    ["warnSec", field(b.warnSec), "1e9", 600],
    ["postponeMax", field(b.postponeMax), "9", 5],
    ["postponeMax", field(b.postponeMax), "2.5", 2.5],
    ["postponeMax", field(b.postponeMax), "-1", 0],
    ["hold", holdMsFromField, "7", 7000],
    ["hold", holdMsFromField, "1", 3000],
    ["hold", holdMsFromField, "90", 60000],
  ])("%s stores %j typed as %j", (_name, convert, raw, stored) => {
    expect(convert(raw)).toBe(stored);
  });

  it("shows a stored hold in whole seconds, halves up", () => {
    expect(holdFieldValue(10499)).toBe(10);
    expect(holdFieldValue(10500)).toBe(11);
  });
});
