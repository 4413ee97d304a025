import { describe, expect, it } from "vitest";
import {
  activeOccurrence,
  addDays,
  inRuleWindow,
  nextOccurrence,
  occurrencesAround,
  parseHM,
  workTargetMs,
} from "./occurrences";
import { defaultBreakRule, newPrayer, type BreakRule, type PrayerEntry } from "./records";

const at = (d: number, h: number, m: number, s = 0) => new Date(2026, 2, d, h, m, s).getTime();
// 2 March 2026 is a Monday.
const prayer = (over: Partial<PrayerEntry>): PrayerEntry => ({ ...newPrayer(1), ...over });
const rule = (over: Partial<BreakRule>): BreakRule => ({ ...defaultBreakRule, ...over });

describe("parseHM", () => {
  it.each([
    ["5:00", { hour: 5, minute: 0 }],
    ["05:00", { hour: 5, minute: 0 }],
    ["  05:00 ", { hour: 5, minute: 0 }],
    ["23:59", { hour: 23, minute: 59 }],
    ["5:0", undefined],
    ["005:00", undefined],
    ["24:00", undefined],
    ["12:60", undefined],
    ["", undefined],
    ["১২:০০", undefined],
  ])("%j", (text, expected) => {
    expect(parseHM(text)).toEqual(expected);
  });
});

describe("occurrences", () => {
  it("runs from start up to but not including its end", () => {
    const list = [prayer({ time: "13:15", duration: 25 })];
    expect(activeOccurrence(at(2, 13, 15), list)?.start).toBe(at(2, 13, 15));
    expect(activeOccurrence(at(2, 13, 39, 59), list)).toBeDefined();
    expect(activeOccurrence(at(2, 13, 40), list)).toBeUndefined();
    expect(activeOccurrence(at(2, 13, 14, 59), list)).toBeUndefined();
  });

  it("locks at least one minute", () => {
    for (const duration of [0, -3]) {
      const o = activeOccurrence(at(2, 12, 0), [prayer({ time: "12:00", duration })]);
      expect(o!.end - o!.start).toBe(60000);
    }
  });

  it("lets yesterday's late prayer run past midnight, with yesterday's weekday", () => {
    // Sunday 23:50 for 30 minutes, Sundays only: still running Monday 00:10.
    const list = [prayer({ time: "23:50", duration: 30, days: [0] })];
    expect(activeOccurrence(at(2, 0, 10), list)?.start).toBe(at(1, 23, 50));
    expect(activeOccurrence(at(2, 0, 20), list)).toBeUndefined();
  });

  it("prefers the first in the list on equal starts, and the later one back to back", () => {
    const first = prayer({ id: "a", time: "13:00", duration: 10 });
    const second = prayer({ id: "b", time: "13:00", duration: 20 });
    expect(activeOccurrence(at(2, 13, 5), [first, second])?.prayer.id).toBe("a");
    expect(activeOccurrence(at(2, 13, 10), [first, second])?.prayer.id).toBe("b");
    const next = prayer({ id: "c", time: "13:10", duration: 10 });
    expect(activeOccurrence(at(2, 13, 10), [first, next])?.prayer.id).toBe("c");
  });

  it("skips disabled entries, excluded days and times that do not parse", () => {
    const list = [
      prayer({ time: "12:00", enabled: false }),
      prayer({ time: "12:00", days: [2, 3] }),
      prayer({ time: "25:00" }),
    ];
    expect(occurrencesAround(at(2, 12, 5), list)).toHaveLength(1); // Tuesday only
    expect(activeOccurrence(at(2, 12, 5), list)).toBeUndefined();
  });

  it("sorts across the three days and finds tomorrow's first", () => {
    const list = [prayer({ id: "late", time: "19:45" }), prayer({ id: "early", time: "05:00" })];
    const around = occurrencesAround(at(2, 23, 59), list);
    expect(around.map((o) => o.start)).toEqual([
      at(1, 5, 0),
      at(1, 19, 45),
      at(2, 5, 0),
      at(2, 19, 45),
      at(3, 5, 0),
      at(3, 19, 45),
    ]);
    expect(nextOccurrence(at(2, 23, 59), list)?.start).toBe(at(3, 5, 0));
  });

  it("looks no further than tomorrow", () => {
    // Only on Wednesdays; from Monday night tomorrow is Tuesday.
    expect(nextOccurrence(at(2, 23, 0), [prayer({ time: "05:00", days: [3] })])).toBeUndefined();
    expect(nextOccurrence(at(3, 23, 0), [prayer({ time: "05:00", days: [3] })])?.start).toBe(
      at(4, 5, 0),
    );
  });

  it("rolls addDays over month and year ends", () => {
    expect(addDays(new Date(2026, 11, 31, 15).getTime(), 1)).toBe(new Date(2027, 0, 1).getTime());
    expect(addDays(new Date(2026, 2, 1, 0, 30).getTime(), -1)).toBe(
      new Date(2026, 1, 28).getTime(),
    );
  });
});

describe("inRuleWindow", () => {
  it.each([
    ["21:59", false],
    ["22:00", true],
    ["05:59", true],
    ["06:00", false],
  ])("22:00-06:00 at %s is %s", (clock, expected) => {
    const [h, m] = clock.split(":").map(Number);
    expect(inRuleWindow(at(2, h, m, 30), rule({ fromTime: "22:00", toTime: "06:00" }))).toBe(
      expected,
    );
  });

  it("applies all day when the ends are equal, empty or invalid", () => {
    for (const [fromTime, toTime] of [
      ["09:00", "09:00"],
      ["", "17:00"],
      ["09:00", "x"],
    ]) {
      expect(inRuleWindow(at(2, 3, 0), rule({ fromTime, toTime }))).toBe(true);
    }
  });

  it("uses the current day's weekday also after midnight of a wrapping window", () => {
    // Monday-only 22:00-06:00: Monday 01:00 is inside, Tuesday 01:00 is not.
    const r = rule({ fromTime: "22:00", toTime: "06:00", days: [1] });
    expect(inRuleWindow(at(2, 1, 0), r)).toBe(true);
    expect(inRuleWindow(at(2, 23, 0), r)).toBe(true);
    expect(inRuleWindow(at(3, 1, 0), r)).toBe(false);
  });

  it("computes the work target with postponements", () => {
    expect(workTargetMs(defaultBreakRule, 0)).toBe(3600000);
    expect(workTargetMs(rule({ postponeMin: 5 }), 2)).toBe(4200000);
  });
});
