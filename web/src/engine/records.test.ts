import { describe, expect, it } from "vitest";
import {
  defaultBreakRule,
  defaultSettings,
  newPrayer,
  normalizeBreakState,
  normalizeSettings,
} from "./records";

describe("defaults", () => {
  it("carries the five prayers and the default rule", () => {
    expect(defaultSettings.prayers.map((p) => [p.id, p.name, p.time, p.duration])).toEqual([
      ["fajr", "ফজর", "05:00", 25],
      ["dhuhr", "যোহর", "13:15", 25],
      ["asr", "আসর", "16:30", 20],
      ["maghrib", "মাগরিব", "18:15", 20],
      ["isha", "এশা", "19:45", 30],
    ]);
    expect(Object.keys(defaultSettings)).toEqual([
      "prayers",
      "autostart",
      "verseRotateSec",
      "emergencyHoldMs",
      "overrideUntil",
      "emergencyLog",
      "warnBeforeMin",
      "breakRule",
    ]);
    expect(defaultBreakRule).toMatchObject({
      workMin: 60,
      breakMin: 5,
      warnSec: 60,
      postponeMax: 0,
    });
  });

  it("hands out copies that never change the defaults", () => {
    const s = normalizeSettings(undefined);
    s.prayers[0].name = "changed";
    s.breakRule.workMin = 1;
    s.emergencyLog.push({ at: 1, prayer: "x" });
    expect(defaultSettings.prayers[0].name).toBe("ফজর");
    expect(normalizeSettings(null).breakRule.workMin).toBe(60);
    expect(normalizeSettings(null).emergencyLog).toEqual([]);
  });

  it("makes a new prayer with a base-36 time id", () => {
    expect(newPrayer(1700000000000)).toEqual({
      id: "p" + (1700000000000).toString(36),
      name: "নতুন ওয়াক্ত",
      time: "12:00",
      duration: 20,
      enabled: true,
      days: [],
    });
  });
});

describe("normalizeSettings", () => {
  it.each([undefined, null, 5, "text", [1, 2]])("gives the defaults for %j", (value) => {
    expect(normalizeSettings(value)).toEqual(defaultSettings);
  });

  it("lays stored keys over the defaults and keeps unknown ones", () => {
    const s = normalizeSettings({ autostart: false, futureKey: { a: 1 } });
    expect(s.autostart).toBe(false);
    expect(s.prayers).toHaveLength(5);
    expect(s.futureKey).toEqual({ a: 1 });
  });

  it("completes a partial rule and replaces a null one", () => {
    expect(normalizeSettings({ breakRule: { workMin: 30 } }).breakRule).toEqual({
      ...defaultBreakRule,
      workMin: 30,
    });
    expect(normalizeSettings({ breakRule: null }).breakRule).toEqual(defaultBreakRule);
  });

  it("restores an empty or broken prayer list and keeps a list of one", () => {
    expect(normalizeSettings({ prayers: [] }).prayers).toHaveLength(5);
    expect(normalizeSettings({ prayers: "no" }).prayers).toHaveLength(5);
    const one = [{ ...newPrayer(1), extra: true }];
    expect(normalizeSettings({ prayers: one }).prayers).toEqual(one);
  });

  it("keeps a long emergency log whole and drops one that is not a list", () => {
    const log = Array.from({ length: 40 }, (_, i) => ({ at: i, prayer: "x" }));
    expect(normalizeSettings({ emergencyLog: log }).emergencyLog).toHaveLength(40);
    expect(normalizeSettings({ emergencyLog: {} }).emergencyLog).toEqual([]);
  });
});

describe("normalizeBreakState", () => {
  it.each([
    [
      { workedMs: -5, postpones: "2" },
      { workedMs: 0, postpones: 0, lastBreakAt: 0 },
    ],
    [
      { workedMs: 1234.5, postpones: 1, lastBreakAt: 7 },
      { workedMs: 1234.5, postpones: 1, lastBreakAt: 7 },
    ],
    [
      { workedMs: Infinity, postpones: NaN, lastBreakAt: -3, other: 1 },
      { workedMs: 0, postpones: 0, lastBreakAt: -3 },
    ],
    [null, { workedMs: 0, postpones: 0, lastBreakAt: 0 }],
    ["5", { workedMs: 0, postpones: 0, lastBreakAt: 0 }],
  ])("%j", (value, expected) => {
    expect(normalizeBreakState(value)).toStrictEqual(expected);
  });
});
