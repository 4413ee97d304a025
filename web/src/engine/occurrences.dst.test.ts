// Runs in a zone with daylight-saving changes; Node applies a TZ assignment at once.
declare const process: { env: Record<string, string | undefined> };
const machineZone = process.env.TZ;
process.env.TZ = "Europe/Berlin";

import { afterAll, describe, expect, it, vi } from "vitest";
import type { LockPayload } from "../shell/wrappers";
import { createEngineState, step, type EngineDeps } from "./decision";
import { activeOccurrence, addDays, occurrencesAround } from "./occurrences";
import { newPrayer, normalizeSettings } from "./records";

vi.mock("../shell/log", () => ({ writeLog: vi.fn(async () => undefined) }));

const hour = 3600000;
const minute = 60000;

/** Runs `body` with the process in `zone`, then back in the file's own zone. */
function inZone<T>(zone: string, body: () => T): T {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    return body();
  } finally {
    process.env.TZ = before;
  }
}

function localText(t: number): string {
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function prayerAt(time: string, duration: number) {
  const p = newPrayer(1);
  p.name = "p";
  p.time = time;
  p.duration = duration;
  return p;
}

/** The settings page's engine on a fake clock stepped each second from `from` to `to`. */
async function engineRun(time: string, duration: number, from: number, to: number) {
  let clock = from;
  const events: string[] = [];
  const deps: EngineDeps = {
    now: () => clock,
    monotonicNow: () => clock,
    isAndroid: false,
    takeEmergency: async () => undefined,
    releaseLock: async () => void events.push("release " + localText(clock)),
    engageLock: async (p: LockPayload) => {
      events.push(`engage ${localText(clock)} for ${localText(p.startsAt)}-${localText(p.endsAt)}`);
      return 2;
    },
    idleSeconds: async () => 0,
    showToast: async () => undefined,
    hideToast: async () => undefined,
    saveSettings: async () => undefined,
    saveBreakState: async () => undefined,
    writeLog: async () => undefined,
  };
  const state = createEngineState(clock);
  state.settings = normalizeSettings({
    prayers: [prayerAt(time, duration)],
    breakRule: { enabled: false },
  });
  while (clock < to) {
    clock += 1000;
    await step(state, deps);
  }
  return events;
}

afterAll(() => {
  if (machineZone === undefined) delete process.env.TZ;
  else process.env.TZ = machineZone;
});

describe("occurrences across daylight-saving changes (Europe/Berlin)", () => {
  it("runs in the intended zone", () => {
    // Winter is UTC+1, summer UTC+2.
    expect(new Date(Date.UTC(2026, 0, 15, 12)).getHours()).toBe(13);
    expect(new Date(Date.UTC(2026, 6, 15, 12)).getHours()).toBe(14);
  });

  it("gives local midnights on both sides of the spring change", () => {
    // Clocks go from 02:00 to 03:00 on Sunday 29 March 2026: that day has 23 hours.
    const saturdayNoon = new Date(2026, 2, 28, 12).getTime();
    const sunday = addDays(saturdayNoon, 1);
    const monday = addDays(saturdayNoon, 2);
    expect(new Date(sunday).getHours()).toBe(0);
    expect(new Date(monday).getHours()).toBe(0);
    expect(new Date(monday).getDate()).toBe(30);
    expect(monday - sunday).toBe(23 * hour);
  });

  it("gives local midnights across the autumn change", () => {
    // Clocks go from 03:00 back to 02:00 on Sunday 25 October 2026: that day has 25 hours.
    const monday = addDays(new Date(2026, 9, 26, 0, 30).getTime(), 0);
    const sunday = addDays(monday, -1);
    expect(new Date(sunday).getDate()).toBe(25);
    expect(new Date(sunday).getHours()).toBe(0);
    expect(monday - sunday).toBe(25 * hour);
  });

  it("keeps prayer times on the local clock over the change", () => {
    const fajr = newPrayer(1);
    fajr.time = "05:00";
    fajr.duration = 25;
    const starts = occurrencesAround(new Date(2026, 2, 29, 12).getTime(), [fajr]).map((o) => {
      const d = new Date(o.start);
      return [d.getDate(), d.getHours(), d.getMinutes()];
    });
    expect(starts).toEqual([
      [28, 5, 0],
      [29, 5, 0],
      [30, 5, 0],
    ]);
    // Still locked for its 25 minutes on the short day.
    const o = activeOccurrence(new Date(2026, 2, 29, 5, 10).getTime(), [fajr])!;
    expect(o.end - o.start).toBe(25 * 60000);
  });

  it("runs a late prayer across midnight on the night after the change", () => {
    const late = newPrayer(1);
    late.time = "23:50";
    late.duration = 30;
    late.days = [0]; // Sunday, the 29th
    const o = activeOccurrence(new Date(2026, 2, 30, 0, 10).getTime(), [late]);
    expect(o && new Date(o.start).getDate()).toBe(29);
  });
});

describe("prayer times that a daylight-saving change skips or repeats", () => {
  // Day of the spring change, the asked time, the local start it gets.
  it.each([
    { zone: "Europe/Berlin", day: [2026, 2, 29], time: "02:30", starts: "29 03:00" },
    { zone: "Europe/Berlin", day: [2026, 2, 29], time: "02:00", starts: "29 03:00" },
    { zone: "Europe/Berlin", day: [2026, 2, 29], time: "01:59", starts: "29 01:59" },
    { zone: "Europe/Berlin", day: [2026, 2, 29], time: "03:00", starts: "29 03:00" },
    { zone: "America/New_York", day: [2026, 2, 8], time: "02:15", starts: "8 03:00" },
    { zone: "Australia/Lord_Howe", day: [2026, 9, 4], time: "02:10", starts: "4 02:30" },
  ])("$zone: $time on the spring day starts at $starts", ({ zone, day, time, starts }) =>
    inZone(zone, () => {
      const noon = new Date(day[0], day[1], day[2], 12).getTime();
      const today = occurrencesAround(noon, [prayerAt(time, 20)])[1];
      expect(localText(today.start)).toBe(starts);
      expect(today.end - today.start).toBe(20 * minute);
    }),
  );

  it("locks a prayer in the skipped hour when the gap ends, for its whole length", async () => {
    // 01:55 to 03:40 local on 29 March: 02:00 is followed by 03:00.
    const from = new Date(2026, 2, 29, 1, 55).getTime();
    const events = await engineRun("02:30", 20, from, from + 45 * minute);
    expect(events).toEqual(["engage 29 03:00 for 29 03:00-29 03:20", "release 29 03:20"]);
  });

  it("locks a prayer in the repeated hour once", async () => {
    // 25 October: 02:00 to 03:00 local comes twice; run from 01:50 to the second 03:10.
    const from = new Date(2026, 9, 25, 1, 50).getTime();
    const events = await engineRun("02:30", 20, from, from + 2 * hour + 20 * minute);
    expect(events).toEqual(["engage 25 02:30 for 25 02:30-25 02:50", "release 25 02:50"]);
  });
});
