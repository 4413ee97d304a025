import { describe, expect, it, vi } from "vitest";
import type { EmergencyRecord, LockPayload } from "../shell/wrappers";
import {
  createEngineState,
  startupEmergencyTakes,
  step,
  watchEmergencies,
  type EngineDeps,
} from "./decision";
import { normalizeSettings, type BreakRule, type PrayerEntry, type Settings } from "./records";

vi.mock("../shell/log", () => ({ writeLog: vi.fn(async () => undefined) }));

const second = 1000;
const minute = 60000;
// Monday 2 March 2026, local time; the default prayers start at 13:15 (dhuhr, 25 min).
const at = (h: number, m: number, s = 0) => new Date(2026, 2, 2, h, m, s).getTime();

interface Options {
  start?: number;
  rule?: Partial<BreakRule>;
  prayers?: PrayerEntry[];
  workedMs?: number;
}

/** A settings screen's engine on a fake clock, with a fake back end that records every call. */
function harness(options: Options = {}) {
  let clock = options.start ?? at(8, 0);
  // Moves with the clock, except when the test sets the wall clock.
  let mono = 1e6;
  let idle = 0;
  // Set: the user left the keyboard and mouse then, and the idle time grows with the clock.
  let inputStoppedAt: number | undefined;
  let idleAsks = 0;
  let emergency: EmergencyRecord | undefined;
  let takeAsks = 0;
  // Resolves the engine's wait on the emergency channel, once `watch` started it.
  let tellWatch: ((stored: boolean) => void) | undefined;
  let engage: (p: LockPayload) => Promise<number> = async () => 1;
  const calls: string[] = [];
  const payloads: LockPayload[] = [];
  const prepared: { at: number; payload: LockPayload }[] = [];
  let prepare: () => Promise<number> = async () => 2;
  const toasts: number[] = [];
  const savedStates: { at: number; workedMs: number; postpones: number }[] = [];
  const savedSettings: Settings[] = [];
  const logs: string[] = [];

  const deps: EngineDeps = {
    now: () => clock,
    monotonicNow: () => mono,
    isAndroid: false,
    takeEmergency: async () => {
      takeAsks += 1;
      const r = emergency;
      emergency = undefined;
      return r;
    },
    releaseLock: async () => void calls.push("release"),
    engageLock: async (p) => {
      calls.push("engage " + p.kind);
      payloads.push(p);
      return engage(p);
    },
    prepareLock: (p) => {
      prepared.push({ at: clock, payload: p });
      return prepare();
    },
    idleSeconds: async () => {
      idleAsks += 1;
      return inputStoppedAt === undefined ? idle : (clock - inputStoppedAt) / 1000;
    },
    showToast: async (until) => {
      calls.push("toast");
      toasts.push(until);
    },
    hideToast: async () => void calls.push("hide"),
    saveSettings: async (s) => void savedSettings.push(s),
    saveBreakState: async (bs) => void savedStates.push({ at: clock, ...bs }),
    writeLog: async (level, text) => void logs.push(level + " " + text),
  };
  const raw = {
    breakRule: options.rule ?? {},
    ...(options.prayers ? { prayers: options.prayers } : {}),
  };
  const state = createEngineState(clock);
  state.settings = normalizeSettings(raw);
  if (options.workedMs) state.breakState.workedMs = options.workedMs;

  return {
    state,
    deps,
    calls,
    payloads,
    prepared,
    toasts,
    savedStates,
    savedSettings,
    logs,
    get now() {
      return clock;
    },
    get idleAsks() {
      return idleAsks;
    },
    get takeAsks() {
      return takeAsks;
    },
    /** The engine waits on the back end's emergency channel (`fail`: the channel fails). */
    watch(fail = false) {
      deps.waitForEmergency = () =>
        fail
          ? Promise.reject(new Error("no channel"))
          : new Promise<boolean>((resolve) => (tellWatch = resolve));
      void watchEmergencies(state, deps, () => false);
      return new Promise((resolve) => setTimeout(resolve, 0));
    },
    /** A lock window stores `r` and the back end says so on the channel. */
    tell(r: EmergencyRecord) {
      emergency = r;
      tellWatch?.(true);
      return new Promise((resolve) => setTimeout(resolve, 0));
    },
    /** The idle time stays at `seconds` (0: the user keeps working; -1: cannot be told). */
    setIdle: (seconds: number) => {
      idle = seconds;
      inputStoppedAt = undefined;
    },
    /** The user leaves now: from here the idle time grows with the wall clock. */
    stopInput: () => (inputStoppedAt = clock),
    setEmergency: (r: EmergencyRecord) => (emergency = r),
    setEngage: (f: (p: LockPayload) => Promise<number>) => (engage = f),
    setPrepare: (f: () => Promise<number>) => (prepare = f),
    /** One step, `ms` after the last. */
    async tick(ms = second) {
      clock += ms;
      mono += ms;
      await step(state, deps);
    },
    /** Steps once a second until the clock reads `until`. */
    async runUntil(until: number) {
      while (clock < until) {
        clock += second;
        mono += second;
        await step(state, deps);
      }
    },
    /** The wall clock set by `ms` (back when negative); no time passes. */
    setClockBy(ms: number) {
      clock += ms;
    },
  };
}

const prayer = (id: string, time: string, duration: number): PrayerEntry => ({
  id,
  name: id,
  time,
  duration,
  enabled: true,
  days: [],
});

describe("break rule with continuous input", () => {
  it("warns a minute ahead, locks for five minutes, then releases and resets", async () => {
    const h = harness();
    await h.runUntil(at(8, 58, 59));
    expect(h.toasts).toEqual([]);
    await h.tick();
    expect(h.state.breakState.workedMs).toBe(59 * minute);
    expect(h.toasts).toEqual([at(9, 0)]);
    expect(h.state.toastShown).toBe(true);

    h.calls.length = 0;
    await h.runUntil(at(9, 0));
    expect(h.calls).toEqual(["hide", "engage break"]);
    expect(h.state.engagedKind).toBe("break");
    const payload = h.payloads[0];
    expect(JSON.stringify(payload)).toBe(
      JSON.stringify({
        kind: "break",
        prayerName: "বিরতি",
        startsAt: at(9, 0),
        endsAt: at(9, 5),
        verseRotateSec: 18,
        emergencyHoldMs: 10000,
        canEscape: false,
        workedMin: 60,
        postponeMin: 5,
        postponesLeft: 0,
      }),
    );
    expect(h.logs).toEqual(["info break lock engaged: 1 window(s), worked 60m"]);

    h.calls.length = 0;
    await h.runUntil(at(9, 4, 59));
    expect(h.calls).toEqual([]);
    await h.tick();
    expect(h.calls).toEqual(["release"]);
    expect(h.state.engagedKind).toBe(null);
    expect(h.state.breakState).toEqual({ workedMs: 0, postpones: 0, lastBreakAt: at(9, 5) });
    expect(h.savedStates.at(-1)).toEqual({
      at: at(9, 5),
      workedMs: 0,
      postpones: 0,
      lastBreakAt: at(9, 5),
    });
  });

  it("saves the break state at once and then every 31 seconds while work accrues", async () => {
    const h = harness();
    await h.runUntil(at(8, 2));
    const gaps = h.savedStates.slice(1).map((s, i) => s.at - h.savedStates[i].at);
    expect(h.savedStates[0].at).toBe(at(8, 0, 1));
    expect(new Set(gaps)).toEqual(new Set([31 * second]));
  });

  it("starts the break again after an engagement that fails or opens no window", async () => {
    const h = harness({ workedMs: 60 * minute - second });
    h.setEngage(async () => Promise.reject("no monitor detected"));
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    expect(h.logs).toEqual([]);
    h.setEngage(async () => 0);
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    expect(h.logs).toEqual(["info break lock engaged: 0 window(s), worked 60m"]);
    h.setEngage(async () => 2);
    await h.tick();
    expect(h.state.engagedKind).toBe("break");
    expect(h.payloads.map((p) => p.kind)).toEqual(["break", "break", "break"]);
  });
});

describe("idle time", () => {
  it("counts four idle minutes as work and resets at five", async () => {
    const h = harness();
    await h.runUntil(at(8, 10));
    h.stopInput();
    await h.runUntil(at(8, 14, 59));
    expect(h.state.breakState.workedMs).toBe(14 * minute + 59 * second);
    await h.tick();
    expect(h.state.breakState.workedMs).toBe(0);
    expect(h.state.workedDisplay).toBe(0);
    expect(h.savedStates.at(-1)).toMatchObject({ workedMs: 0, postpones: 0, lastBreakAt: h.now });
  });

  it("closes an open warning when the user goes idle", async () => {
    const h = harness({ workedMs: 50 * minute, rule: { warnSec: 600 } });
    await h.tick();
    expect(h.state.toastShown).toBe(true);
    h.stopInput();
    await h.runUntil(h.now + 5 * minute - second);
    expect(h.state.toastShown).toBe(true);
    h.calls.length = 0;
    await h.tick();
    expect(h.calls).toEqual(["hide"]);
    expect(h.state.toastShown).toBe(false);
    expect(h.state.breakState.workedMs).toBe(0);
  });

  it("asks the idle time only when the last answer and the time since could reach the reset", async () => {
    const h = harness();
    await h.runUntil(at(8, 10));
    // 8:00:01 and 8:05:01: the user kept working, so each answer settles the next five minutes.
    expect(h.idleAsks).toBe(2);
    expect(h.state.breakState.workedMs).toBe(10 * minute);
    // The user leaves and the computer sleeps an hour that only the wall clock saw.
    h.stopInput();
    h.setClockBy(60 * minute);
    await h.tick();
    expect(h.idleAsks).toBe(3);
    expect(h.state.breakState.workedMs).toBe(0);
    // Away, each step asks: the first input is counted from the step after it.
    await h.tick();
    expect(h.idleAsks).toBe(4);
  });

  it("never resets on an idle time that cannot be told", async () => {
    const h = harness();
    h.setIdle(-1);
    await h.runUntil(at(8, 6));
    expect(h.state.breakState.workedMs).toBe(6 * minute);
  });
});

describe("rule window", () => {
  it("neither grows nor resets outside and does not count the time spent there", async () => {
    const h = harness({
      start: at(8, 50),
      rule: { fromTime: "09:00", toTime: "17:00" },
      workedMs: 5 * minute,
    });
    await h.runUntil(at(8, 59, 59));
    expect(h.state.breakState.workedMs).toBe(5 * minute);
    await h.tick();
    expect(h.state.breakState.workedMs).toBe(5 * minute + second);
  });

  it("closes the warning when the window closes", async () => {
    const h = harness({
      start: at(16, 59),
      rule: { fromTime: "09:00", toTime: "17:00" },
      workedMs: 59 * minute,
    });
    await h.tick();
    expect(h.state.toastShown).toBe(true);
    h.calls.length = 0;
    await h.runUntil(at(17, 0));
    expect(h.calls).toEqual(["hide"]);
    expect(h.state.breakState.workedMs).toBe(59 * minute + 59 * second);
  });
});

describe("prayers", () => {
  it("replaces a break lock with a prayer lock and holds the worked time at zero", async () => {
    const h = harness({ start: at(13, 12), workedMs: 60 * minute - second });
    await h.tick();
    expect(h.state.engagedKind).toBe("break");
    h.calls.length = 0;
    await h.runUntil(at(13, 15));
    expect(h.calls).toEqual(["release", "hide", "engage prayer"]);
    expect(h.state.engagedKind).toBe("prayer");
    expect(JSON.stringify(h.payloads.at(-1))).toBe(
      JSON.stringify({
        kind: "prayer",
        prayerName: "যোহর",
        startsAt: at(13, 15),
        endsAt: at(13, 40),
        verseRotateSec: 18,
        emergencyHoldMs: 10000,
      }),
    );
    expect(h.state.breakState.workedMs).toBe(0);

    h.calls.length = 0;
    await h.runUntil(at(13, 39, 59));
    expect(h.calls).toEqual([]);
    expect(h.state.breakState.workedMs).toBe(0);
    await h.tick();
    expect(h.calls).toEqual(["release"]);
    expect(h.state.engagedKind).toBe(null);
  });

  it("closes an open warning when a prayer begins", async () => {
    const h = harness({ start: at(13, 14), workedMs: 59 * minute });
    await h.tick();
    expect(h.state.toastShown).toBe(true);
    await h.runUntil(at(13, 15));
    expect(h.state.toastShown).toBe(false);
    expect(h.calls.slice(-2)).toEqual(["hide", "engage prayer"]);
  });

  it("keeps the first payload over back-to-back prayers until the chain ends", async () => {
    const h = harness({
      start: at(12, 59, 59),
      prayers: [prayer("a", "13:00", 25), prayer("b", "13:25", 10)],
    });
    await h.runUntil(at(13, 34, 59));
    expect(h.calls).toEqual(["hide", "engage prayer"]);
    expect(h.payloads.map((p) => p.prayerName)).toEqual(["a"]);
    await h.tick();
    expect(h.calls.at(-1)).toBe("release");
  });

  it("re-engages the running prayer after an escape that names a passed end", async () => {
    const h = harness({
      start: at(12, 59, 59),
      prayers: [prayer("a", "13:00", 25), prayer("b", "13:25", 10)],
    });
    await h.runUntil(at(13, 30));
    h.setEmergency({ until: at(13, 25), prayer: "a" });
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    await h.tick();
    expect(h.payloads.map((p) => [p.prayerName, p.endsAt])).toEqual([
      ["a", at(13, 25)],
      ["b", at(13, 35)],
    ]);
  });

  it("releases when the running prayer is disabled", async () => {
    const h = harness({ start: at(13, 15) });
    await h.tick();
    h.state.settings = {
      ...h.state.settings!,
      prayers: h.state.settings!.prayers.map((p) => ({ ...p, enabled: false })),
    };
    await h.tick();
    expect(h.calls.at(-1)).toBe("release");
    expect(h.state.engagedKind).toBe(null);
  });

  it("tries a failed prayer engagement again on the next step and logs it once", async () => {
    const h = harness({ start: at(13, 14, 58), workedMs: 10 * minute });
    h.setEngage(async () => Promise.reject("no monitor detected"));
    await h.runUntil(at(13, 15, 3));
    expect(h.payloads).toHaveLength(4);
    expect(h.state.engagedKind).toBe(null);
    expect(h.logs).toEqual(["error prayer lock failed: no monitor detected"]);
    expect(h.state.breakState.workedMs).toBe(0);
    h.setEngage(async () => 1);
    await h.tick();
    expect(h.state.engagedKind).toBe("prayer");
    await h.tick();
    expect(h.payloads).toHaveLength(5);
    expect(h.logs).toHaveLength(1);
  });
});

describe("lock windows prepared ahead", () => {
  it("prepares a prayer's lock five seconds ahead, once, with the payload it then engages", async () => {
    const h = harness({ start: at(13, 14, 50) });
    await h.runUntil(at(13, 14, 54));
    expect(h.prepared).toEqual([]);
    await h.runUntil(at(13, 15));
    expect(h.prepared.map((p) => p.at)).toEqual([at(13, 14, 55)]);
    expect(h.calls).toEqual(["hide", "engage prayer"]);
    expect(JSON.stringify(h.prepared[0].payload)).toBe(JSON.stringify(h.payloads[0]));
  });

  it("prepares a break when five seconds of the stretch are left, with the payload it then engages", async () => {
    const h = harness({ start: at(8, 58, 50), workedMs: 60 * minute - 10 * second });
    await h.runUntil(at(8, 58, 54));
    expect(h.prepared).toEqual([]);
    await h.runUntil(at(8, 59));
    expect(h.prepared.map((p) => p.at)).toEqual([at(8, 58, 55)]);
    expect(h.calls).toEqual(["toast", "hide", "engage break"]);
    expect(JSON.stringify(h.prepared[0].payload)).toBe(JSON.stringify(h.payloads[0]));
  });

  it("prepares nothing for a prayer an override holds back, and a failed preparation changes nothing", async () => {
    const h = harness({ start: at(13, 14, 50) });
    h.state.settings = { ...h.state.settings!, overrideUntil: at(13, 20) };
    await h.runUntil(at(13, 15, 10));
    expect(h.prepared).toEqual([]);
    expect(h.calls).toEqual([]);

    const g = harness({ start: at(13, 14, 50) });
    g.setPrepare(() => Promise.reject(new Error("web view refused")));
    await g.runUntil(at(13, 15));
    expect(g.prepared).toHaveLength(1);
    expect(g.calls).toEqual(["hide", "engage prayer"]);
    expect(g.logs).toEqual([]);
  });
});

describe("the emergency watch", () => {
  it("asks in the first steps, then only when told while nothing is engaged", async () => {
    const h = harness({ prayers: [] });
    await h.watch();
    await h.runUntil(h.now + minute);
    expect(h.takeAsks).toBe(startupEmergencyTakes);

    // A record left after the lock it escaped had gone: taken at the next step, as ever.
    await h.tell({ until: h.now, prayer: "পরীক্ষা" });
    await h.tick();
    expect(h.takeAsks).toBe(startupEmergencyTakes + 1);
    expect(h.state.settings!.emergencyLog[0].prayer).toBe("পরীক্ষা");
    await h.runUntil(h.now + minute);
    expect(h.takeAsks).toBe(startupEmergencyTakes + 1);
  });

  it("asks every step while a lock is up, told or not", async () => {
    const h = harness({ start: at(13, 14, 50) });
    await h.watch();
    await h.runUntil(at(13, 15, 50));
    const asked = h.takeAsks;
    await h.runUntil(at(13, 16));
    expect(h.takeAsks).toBe(asked + 10);
    h.setEmergency({ until: at(13, 40), prayer: "যোহর" });
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    expect(h.state.settings!.overrideUntil).toBe(at(13, 40));
  });

  it("asks every step once the channel fails", async () => {
    const h = harness();
    await h.watch(true);
    await h.runUntil(h.now + 20 * second);
    expect(h.takeAsks).toBe(20);
  });
});

describe("emergency hand-offs", () => {
  it("turns an escaped prayer into an override while the break rule counts on", async () => {
    const h = harness({ start: at(13, 15) });
    const received: Settings[] = [];
    h.deps.onSettings = (s) => received.push(s);
    await h.tick();
    await h.runUntil(at(13, 20));
    h.setEmergency({ until: at(13, 40), prayer: "যোহর" });
    h.calls.length = 0;
    await h.tick();
    expect(h.calls).toEqual([]); // the back end already closed the windows
    expect(h.state.engagedKind).toBe(null);
    expect(h.state.settings!.overrideUntil).toBe(at(13, 40));
    expect(h.state.settings!.emergencyLog[0]).toEqual({ at: at(13, 20, 1), prayer: "যোহর" });
    expect(h.savedSettings.at(-1)).toBe(h.state.settings);
    expect(received.at(-1)).toBe(h.state.settings);

    await h.runUntil(at(13, 45));
    expect(h.calls.filter((c) => c.startsWith("engage"))).toEqual([]);
    expect(h.state.breakState.workedMs).toBe(at(13, 45) - at(13, 20, 1));
  });

  it("turns an escaped test lock into an override without a postponement", async () => {
    const h = harness();
    await h.tick();
    const worked = h.state.breakState.workedMs;
    const t = h.now;
    h.state.previewUntil = t + 25 * second;
    await h.runUntil(t + 10 * second);
    expect(h.state.breakState.workedMs).toBe(worked);
    h.setEmergency({ until: t + 25 * second, prayer: "পরীক্ষা" });
    await h.tick();
    expect(h.state.previewUntil).toBe(0);
    expect(h.state.settings!.overrideUntil).toBe(t + 25 * second);
    expect(h.state.settings!.emergencyLog[0].prayer).toBe("পরীক্ষা");
    expect(h.state.breakState.postpones).toBe(0);
  });

  it("ends a test with a release and holds a prayer back until then", async () => {
    const h = harness({ start: at(13, 14, 50) });
    h.state.previewUntil = at(13, 15, 10);
    await h.runUntil(at(13, 15, 9));
    expect(h.calls).toEqual([]);
    await h.tick();
    expect(h.calls).toEqual(["release"]);
    expect(h.state.previewUntil).toBe(0);
    await h.tick();
    expect(h.calls.slice(-1)).toEqual(["engage prayer"]);
  });

  it("counts two postponements, each lengthening the work span", async () => {
    const h = harness({ rule: { postponeMax: 2 }, workedMs: 60 * minute - second });
    await h.tick();
    expect(h.payloads[0]).toMatchObject({ canEscape: true, postponesLeft: 2 });

    h.setEmergency({ until: h.state.breakEndsAt, prayer: "বিরতি" });
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    expect(h.state.breakState.postpones).toBe(1);
    expect(h.state.settings!.emergencyLog[0].prayer).toBe("বিরতি পেছানো (১)");
    expect(h.state.settings!.overrideUntil).toBe(0);
    expect(h.savedStates.at(-1)).toMatchObject({ postpones: 1 });

    const resumed = h.now;
    await h.runUntil(resumed + 5 * minute - second);
    expect(h.payloads).toHaveLength(1);
    await h.runUntil(resumed + 5 * minute);
    expect(h.payloads[1]).toMatchObject({ canEscape: true, postponesLeft: 1, workedMin: 65 });

    h.setEmergency({ until: h.state.breakEndsAt, prayer: "বিরতি" });
    await h.tick();
    expect(h.state.settings!.emergencyLog.map((e) => e.prayer)).toEqual([
      "বিরতি পেছানো (২)",
      "বিরতি পেছানো (১)",
    ]);
    await h.runUntil(h.now + 5 * minute);
    expect(h.payloads[2]).toMatchObject({ canEscape: false, postponesLeft: 0, workedMin: 70 });
  });

  it("keeps at most thirty log entries when it adds one", async () => {
    const h = harness();
    h.state.settings!.emergencyLog = Array.from({ length: 40 }, (_, i) => ({
      at: i,
      prayer: "old",
    }));
    h.setEmergency({ until: 0, prayer: "x" });
    await h.tick();
    expect(h.state.settings!.emergencyLog).toHaveLength(30);
    expect(h.state.settings!.emergencyLog[0].prayer).toBe("x");
  });
});

describe("overlapping steps", () => {
  it("engage once and never count the same time twice", async () => {
    const h = harness({ workedMs: 60 * minute - 2 * second });
    const pending: ((n: number) => void)[] = [];
    h.setEngage(() => new Promise((resolve) => pending.push(resolve)));
    await h.tick(); // 1 s short of the target
    const first = h.tick(); // reaches the target, waits on the engagement
    await Promise.resolve();
    const overlapping = h.tick(); // runs while the engagement is still under way
    await new Promise((settle) => setTimeout(settle, 0));
    pending.forEach((resolve) => resolve(1));
    await Promise.all([first, overlapping]);
    expect(h.payloads).toHaveLength(1);
    expect(h.state.engagedKind).toBe("break");
    expect(h.state.breakState.workedMs).toBe(60 * minute);
  });
});

describe("clock and settings changes", () => {
  it("finds the prayers again after days pass, the clock is set back, or the list is edited", async () => {
    const day = 24 * 60 * minute;
    const h = harness({ start: at(12, 0), prayers: [prayer("z", "13:00", 30)] });
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    await h.tick(3 * day + 70 * minute); // three days on, 13:10
    expect(h.state.engagedKind).toBe("prayer");
    await h.tick(30 * minute); // 13:40, the lock has run its time
    expect(h.state.engagedKind).toBe(null);
    await h.tick(-(3 * day + 60 * minute)); // back to the first day, 12:40
    expect(h.state.engagedKind).toBe(null);
    await h.tick(30 * minute);
    expect(h.state.engagedKind).toBe("prayer");
    h.state.settings = {
      ...h.state.settings!,
      prayers: h.state.settings!.prayers.map((p) => ({ ...p, time: "14:00" })),
    };
    await h.tick();
    expect(h.calls.at(-1)).toBe("release");
    expect(h.state.engagedKind).toBe(null);
  });

  it("counts at most one minute after the computer slept", async () => {
    const h = harness({ workedMs: 10 * minute });
    h.setIdle(-1);
    await h.tick(60 * minute);
    expect(h.state.breakState.workedMs).toBe(11 * minute);
    h.setIdle(3600);
    await h.tick(60 * minute);
    expect(h.state.breakState.workedMs).toBe(0);
  });

  it("starts a break at once when the work span is lowered below the worked time", async () => {
    const h = harness({ workedMs: 30 * minute });
    await h.tick();
    expect(h.state.engagedKind).toBe(null);
    h.state.settings = {
      ...h.state.settings!,
      breakRule: { ...h.state.settings!.breakRule, workMin: 20 },
    };
    await h.tick();
    expect(h.state.engagedKind).toBe("break");
  });

  it("runs a break to its end when the rule is switched off during it", async () => {
    const h = harness({ workedMs: 60 * minute - second });
    await h.tick();
    const ends = h.state.breakEndsAt;
    h.state.settings = {
      ...h.state.settings!,
      breakRule: { ...h.state.settings!.breakRule, enabled: false },
    };
    h.calls.length = 0;
    await h.runUntil(ends - second);
    expect(h.calls).toEqual([]);
    await h.tick();
    expect(h.calls).toEqual(["release"]);
    expect(h.state.breakState.workedMs).toBe(0);
    await h.runUntil(ends + 10 * minute);
    expect(h.state.breakState.workedMs).toBe(0);
  });

  it("only publishes the time until the settings arrive, then counts at most a minute", async () => {
    const h = harness();
    const loaded = h.state.settings;
    h.state.settings = undefined;
    const published: number[] = [];
    h.deps.onPublish = (s) => published.push(s.now);
    await h.tick(2 * minute);
    expect(published).toEqual([h.now]);
    expect(h.calls).toEqual([]);
    h.state.settings = loaded;
    await h.tick();
    expect(h.state.breakState.workedMs).toBe(minute);
  });

  it("asks a phone's host for its status and decides nothing there", async () => {
    const h = harness({ workedMs: 60 * minute });
    const statuses: unknown[] = [];
    h.deps.isAndroid = true;
    h.deps.queryAndroidStatus = async () => ({ canOverlay: true });
    h.deps.onAndroidStatus = (s) => statuses.push(s);
    await h.tick();
    expect(statuses).toEqual([{ canOverlay: true }]);
    expect(h.calls).toEqual([]);
  });
});

describe("the wall clock set during a lock", () => {
  type Harness = ReturnType<typeof harness>;
  // Each lock is engaged, runs five minutes, then the clock is set; it ends after its own
  // length in elapsed time, and nothing locks again in the half hour after.
  const locks: { lock: string; make: () => Harness; start: (h: Harness) => void; ms: number }[] = [
    {
      lock: "prayer (13:15, 25 min)",
      make: () => harness({ start: at(13, 14, 59) }),
      start: () => undefined,
      ms: 25 * minute,
    },
    {
      lock: "break (5 min)",
      make: () => harness({ workedMs: 60 * minute - second }),
      start: () => undefined,
      ms: 5 * minute,
    },
    {
      lock: "test (25 s, set after 5 s)",
      make: () => harness(),
      // Begun at the moment of the next step, as the other two are.
      start: (h) => (h.state.previewUntil = h.now + second + 25 * second),
      ms: 25 * second,
    },
  ];
  const cases = locks.flatMap((l) => [
    { ...l, by: -30 * minute },
    { ...l, by: 30 * minute },
  ]);

  it.each(cases)("a $lock lock lasts its time with the clock set by $by ms", async (c) => {
    const h = c.make();
    const engagedAt = h.now + second;
    c.start(h);
    await h.tick();
    const into = Math.min(5 * minute, c.ms / 5);
    await h.runUntil(engagedAt + into);
    h.calls.length = 0;
    h.setClockBy(c.by);
    await h.runUntil(engagedAt + c.by + c.ms - second);
    expect(h.calls).toEqual([]);
    await h.tick();
    expect(h.calls).toEqual(["release"]);
    expect(h.state.engagedKind).toBe(null);
    // The clock set back shows the prayer's time again: it does not lock a second time.
    await h.runUntil(h.now + 30 * minute);
    expect(h.calls.filter((x) => x.startsWith("engage"))).toEqual([]);
  });

  it("locks at once when the clock is set forward past a prayer's start, for what is left", async () => {
    const h = harness({ start: at(13, 0) });
    await h.tick();
    h.setClockBy(20 * minute);
    await h.tick();
    expect(h.calls).toEqual(["hide", "engage prayer"]);
    expect(h.payloads[0].startsAt).toBe(at(13, 15));
    await h.runUntil(at(13, 40) - second);
    expect(h.calls.at(-1)).toBe("engage prayer");
    await h.tick();
    expect(h.calls.at(-1)).toBe("release");
  });
});

describe("stored values out of their fields' ranges", () => {
  it("locks a stored duration of 1e9 minutes for at most the field's 240, and its escape overrides no longer", async () => {
    const h = harness({ start: at(13, 14, 59), prayers: [prayer("dhuhr", "13:15", 1e9)] });
    h.state.settings!.verseRotateSec = 1e9;
    h.state.settings!.emergencyHoldMs = -5;
    await h.tick();
    const payload = h.payloads[0];
    expect(payload.kind).toBe("prayer");
    expect(payload.endsAt - payload.startsAt).toBe(240 * minute);
    expect(payload.verseRotateSec).toBe(120);
    expect(payload.emergencyHoldMs).toBe(3000);

    // The lock screen names an end far off; the override stops at the occurrence's end.
    h.setEmergency({ until: at(13, 15) + 1e9 * minute, prayer: "dhuhr" });
    await h.tick();
    expect(h.state.settings!.overrideUntil).toBe(at(17, 15));
    await h.runUntil(at(17, 14));
    expect(h.calls.filter((c) => c === "engage prayer")).toHaveLength(1);
  });

  it("counts an override stored for the year 3928 as none, so the next prayer locks", async () => {
    const h = harness({ start: at(13, 14, 58), prayers: [prayer("dhuhr", "13:15", 25)] });
    h.state.settings!.overrideUntil = new Date(3928, 0, 1).getTime();
    await h.runUntil(at(13, 15));
    expect(h.calls).toContain("engage prayer");
    // A real override, ending within the longest lock, still holds.
    const k = harness({ start: at(13, 14, 58), prayers: [prayer("dhuhr", "13:15", 25)] });
    k.state.settings!.overrideUntil = at(13, 40);
    await k.runUntil(at(13, 16));
    expect(k.calls.filter((c) => c.startsWith("engage"))).toEqual([]);
  });

  it("bounds the break rule: a tiny work period and a huge break are the fields' ends", async () => {
    const h = harness({ rule: { workMin: 0.0001, breakMin: 1e9, warnSec: 0 } });
    await h.runUntil(at(8, 4, 59));
    expect(h.calls.filter((c) => c.startsWith("engage"))).toEqual([]);
    await h.runUntil(at(8, 5, 1));
    const payload = h.payloads.find((p) => p.kind === "break")!;
    expect(payload.endsAt - payload.startsAt).toBe(120 * minute);
  });
});
