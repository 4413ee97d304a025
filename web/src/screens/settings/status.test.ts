import { describe, expect, it } from "vitest";
import { defaultSettingsCopy, type Settings } from "../../engine/records";
import { breakMeter, desktopPill, mobilePill } from "./status";
import type { AndroidStatus } from "./mobile/android";

const at = (h: number, m: number, s = 0, ms = 0) => new Date(2026, 11, 15, h, m, s, ms).getTime();

function settingsWith(patch: Partial<Settings>): Settings {
  return { ...defaultSettingsCopy(), ...patch };
}

describe("status pill on the desktop", () => {
  // Dhuhr is at 13:15 in the defaults.
  const dhuhr = at(13, 15);

  it("turns amber exactly when the next prayer is within warnBeforeMin", () => {
    const s = settingsWith({ warnBeforeMin: 3 });
    expect(desktopPill(dhuhr - 180_000, s)).toEqual({
      text: "পরবর্তী যোহর — ০৩:০০ পরে",
      warn: true,
    });
    expect(desktopPill(dhuhr - 180_001, s).warn).toBe(false);
    expect(desktopPill(dhuhr - 1000, settingsWith({ warnBeforeMin: 0 })).warn).toBe(false);
  });

  it("shows an override in the warning style even while a prayer runs", () => {
    const s = settingsWith({ overrideUntil: dhuhr + 10 * 60000 });
    expect(desktopPill(dhuhr + 60000, s)).toEqual({
      text: "জরুরি বিরতি — বাকি ০৯:০০",
      warn: true,
    });
  });

  it("names the running prayer and its time left", () => {
    expect(desktopPill(dhuhr + 5 * 60000, settingsWith({}))).toEqual({
      text: "যোহর চলছে — বাকি ২০:০০",
      warn: false,
    });
  });

  it("says nothing is scheduled when every prayer is off", () => {
    const s = defaultSettingsCopy();
    s.prayers.forEach((p) => (p.enabled = false));
    expect(desktopPill(dhuhr, s)).toEqual({ text: "কোনো ওয়াক্ত নির্ধারিত নেই", warn: false });
  });
});

describe("status pill on a phone", () => {
  const now = at(12, 0);
  const status: AndroidStatus = {
    canOverlay: true,
    canExactAlarm: true,
    ignoresBattery: true,
    activeName: "আসর",
    activeEndsAt: now + 65_000,
    nextName: "মাগরিব",
    nextStartsAt: now + 120_000,
  };

  it.each<[string, AndroidStatus | null, string, boolean]>([
    ["no record", null, "অবস্থা দেখা হচ্ছে…", false],
    [
      "no overlay, even while locked",
      { ...status, canOverlay: false },
      "অনুমতি বাকি — লক কাজ করবে না",
      true,
    ],
    ["a running lock", status, "আসর চলছে — বাকি ০১:০৫", false],
    ["a next lock", { ...status, activeEndsAt: 0 }, "পরবর্তী মাগরিব — ০২:০০ পরে", false],
    [
      "nothing known",
      { ...status, activeEndsAt: 0, nextStartsAt: 0 },
      "কোনো ওয়াক্ত নির্ধারিত নেই",
      false,
    ],
  ])("%s", (_case, record, text, warn) => {
    expect(mobilePill(now, record)).toEqual({ text, warn });
  });
});

describe("break meter", () => {
  const rule = defaultSettingsCopy().breakRule;

  it("counts a postponement into the target and the second line", () => {
    const view = breakMeter(at(12, 0), { ...rule, workMin: 60, postponeMin: 5 }, 59 * 60000, 1);
    expect(view.on).toBe(true);
    expect(view.title).toBe("একটানা কাজ ৫৯ মিনিট");
    expect(view.line).toBe("০৬:০০ পরে বিরতি · ৫ মিনিট · ১বার পেছানো");
    expect(view.fill).toBeCloseTo((59 / 65) * 100);
  });

  it("is full with a zero countdown past the target, and writes a fractional break length", () => {
    const view = breakMeter(at(12, 0), { ...rule, breakMin: 2.5 }, 70 * 60000, 0);
    expect(view.fill).toBe(100);
    expect(view.line).toBe("০০:০০ পরে বিরতি · ২.৫ মিনিট");
  });

  it("is dimmed outside the rule's days and shows the window's clock times", () => {
    const today = new Date(at(12, 0)).getDay();
    const view = breakMeter(at(12, 0), { ...rule, days: [(today + 1) % 7] }, 30 * 60000, 0);
    expect(view).toMatchObject({
      on: false,
      title: "এখন নিয়মের সময়সীমার বাইরে",
      line: "১২:০০ AM থেকে ১২:০০ AM পর্যন্ত চলবে",
      fill: 50,
    });
  });

  it("says the rule is off while it is disabled", () => {
    expect(breakMeter(at(12, 0), { ...rule, enabled: false }, 0, 0)).toMatchObject({
      on: false,
      title: "নিয়ম বন্ধ আছে",
    });
  });
});
