// Runs in a zone with daylight-saving changes; Node applies a TZ assignment at once.
declare const process: { env: Record<string, string | undefined> };
const machineZone = process.env.TZ;
process.env.TZ = "Europe/Berlin";

import { afterAll, describe, expect, it } from "vitest";
import { activeOccurrence, addDays, occurrencesAround } from "./occurrences";
import { newPrayer } from "./records";

const hour = 3600000;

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
