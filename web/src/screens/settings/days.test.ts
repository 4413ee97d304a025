import { describe, expect, it } from "vitest";
import { daysActive, toggleDays } from "./days";
import {
  durationFromField,
  holdFieldValue,
  holdMsFromField,
  postponeMaxFromField,
  warnSecFromField,
} from "./numbers";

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
  it.each<[(raw: string) => number, string, number]>([
    [durationFromField, "0", 1],
    [durationFromField, "-3", 1],
    [durationFromField, "", 1],
    [durationFromField, "abc", 1],
    [durationFromField, "500", 500],
    [postponeMaxFromField, "9", 5],
    [postponeMaxFromField, "2.5", 2.5],
    [postponeMaxFromField, "-1", 0],
    [holdMsFromField, "7", 7000],
    [holdMsFromField, "1", 3000],
    [warnSecFromField, "", 0],
  ])("%o stores %j as %d", (convert, raw, stored) => {
    expect(convert(raw)).toBe(stored);
  });

  it("shows a stored hold in whole seconds, halves up", () => {
    expect(holdFieldValue(10499)).toBe(10);
    expect(holdFieldValue(10500)).toBe(11);
  });
});
