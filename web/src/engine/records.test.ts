import { describe, expect, it } from "vitest";
import type { Settings } from "./records";
import {
  defaultBreakRule,
  defaultSettings,
  newPrayer,
  normalizeBreakState,
  normalizeSettings,
  overrideInForce,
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

  it("keeps an emptied prayer list empty and restores only a missing or broken one", () => {
    expect(normalizeSettings({ prayers: [] }).prayers).toEqual([]);
    expect(normalizeSettings({ prayers: "no" }).prayers).toHaveLength(5);
    expect(normalizeSettings({ prayers: null }).prayers).toHaveLength(5);
    expect(normalizeSettings({ autostart: false }).prayers).toHaveLength(5);
    const one = [{ ...newPrayer(1), extra: true }];
    expect(normalizeSettings({ prayers: one }).prayers).toEqual(one);
  });

  it("keeps a long emergency log whole and drops one that is not a list", () => {
    const log = Array.from({ length: 40 }, (_, i) => ({ at: i, prayer: "x" }));
    expect(normalizeSettings({ emergencyLog: log }).emergencyLog).toHaveLength(40);
    expect(normalizeSettings({ emergencyLog: {} }).emergencyLog).toEqual([]);
  });
});

describe("stored numbers outside their bounds", () => {
  const loaded = (stored: Record<string, unknown>, rule: Record<string, unknown> = {}) =>
    normalizeSettings({ ...stored, breakRule: rule });
  it.each<
    [string, Record<string, unknown>, Record<string, unknown>, (s: Settings) => number, number]
  >([
    [
      "duration 1e9",
      { prayers: [{ ...newPrayer(1), duration: 1e9 }] },
      {},
      (s) => s.prayers[0].duration,
      240,
    ],
    [
      "duration -3",
      { prayers: [{ ...newPrayer(1), duration: -3 }] },
      {},
      (s) => s.prayers[0].duration,
      1,
    ],
    [
      "duration as text",
      { prayers: [{ ...newPrayer(1), duration: "30" }] },
      {},
      (s) => s.prayers[0].duration,
      30,
    ],
    [
      "duration null",
      { prayers: [{ ...newPrayer(1), duration: null }] },
      {},
      (s) => s.prayers[0].duration,
      20,
    ],
    ["rotation 1e9", { verseRotateSec: 1e9 }, {}, (s) => s.verseRotateSec, 120],
    ["hold 90 s", { emergencyHoldMs: 90000 }, {}, (s) => s.emergencyHoldMs, 60000],
    ["hold not a number", { emergencyHoldMs: "lots" }, {}, (s) => s.emergencyHoldMs, 10000],
    ["prayer warning -1", { warnBeforeMin: -1 }, {}, (s) => s.warnBeforeMin, 0],
    ["work span 600", {}, { workMin: 600 }, (s) => s.breakRule.workMin, 480],
    ["break 200", {}, { breakMin: 200 }, (s) => s.breakRule.breakMin, 120],
    ["idle reset 0", {}, { idleResetMin: 0 }, (s) => s.breakRule.idleResetMin, 1],
    ["break warning 601", {}, { warnSec: 601 }, (s) => s.breakRule.warnSec, 600],
    ["postponements 2.5", {}, { postponeMax: 2.5 }, (s) => s.breakRule.postponeMax, 2.5],
    ["postponement 99", {}, { postponeMin: 99 }, (s) => s.breakRule.postponeMin, 30],
    ["override as text", { overrideUntil: "soon" }, {}, (s) => s.overrideUntil, 0],
  ])("%s loads inside its bounds", (_name, stored, rule, read, expected) => {
    expect(read(loaded(stored, rule))).toBe(expected);
  });

  it("honours an override only up to the longest lock ahead", () => {
    const now = 1_000_000_000_000;
    const s = (overrideUntil: number) => normalizeSettings({ overrideUntil });
    expect(overrideInForce(s(now + 240 * 60000), now)).toBe(now + 240 * 60000);
    expect(overrideInForce(s(now + 240 * 60000 + 1), now)).toBe(0);
    expect(overrideInForce(s(now), now)).toBe(0);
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
