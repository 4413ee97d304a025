import { describe, expect, it } from "vitest";
import { formatClock12, formatCountdown, toBengaliDigits } from "./index";

describe("toBengaliDigits", () => {
  it.each([
    [2026, "২০২৬"],
    ["12:05 PM", "১২:০৫ PM"],
    [-5, "-৫"],
    [3.5, "৩.৫"],
    [1e21, "১e+২১"],
    ["১২ already", "১২ already"],
  ])("%s → %s", (value, expected) => {
    expect(toBengaliDigits(value)).toBe(expected);
  });
});

describe("formatCountdown", () => {
  it.each([
    [0, "০০:০০"],
    [-4000, "০০:০০"],
    [1, "০০:০১"],
    [1000, "০০:০১"],
    [1001, "০০:০২"],
    [59000, "০০:৫৯"],
    [3599000, "৫৯:৫৯"],
    [3599001, "০১:০০:০০"],
    [360000000, "১০০:০০:০০"],
    [NaN, "০০:০০"],
  ])("%s ms → %s", (ms, expected) => {
    expect(formatCountdown(ms)).toBe(expected);
  });
});

describe("formatClock12", () => {
  it.each([
    ["05:00", "৫:০০ AM"],
    ["00:30", "১২:৩০ AM"],
    ["12:00", "১২:০০ PM"],
    ["13:15", "১:১৫ PM"],
    ["23:59", "১১:৫৯ PM"],
    [" 7:05 ", "৭:০৫ AM"],
    ["24:00", "24:00"],
    ["5:7", "5:7"],
    ["১২:০০", "১২:০০"],
    [" 12:60 ", " 12:60 "],
  ])("%j → %j", (clock, expected) => {
    expect(formatClock12(clock)).toBe(expected);
  });
});
