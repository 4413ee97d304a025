import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettingsCopy, type BreakState, type Settings } from "../../../engine/records";

// A phone inside the shell.
const bridge = vi.hoisted(() => ({
  inShell: true,
  isAndroid: true,
  shellInvoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  shellWindowLabel: () => "main",
}));
vi.mock("../../../shell/bridge", () => bridge);

const storage = vi.hoisted(() => ({
  loadSettings: vi.fn<() => Promise<{ settings: Settings; error?: string }>>(),
  loadBreakState: vi.fn<() => Promise<BreakState>>(),
  saveSettings: vi.fn(async (_s: Settings) => {}),
  saveBreakState: vi.fn(async () => {}),
}));
vi.mock("../../../engine/storage", () => storage);

const wrappers = vi.hoisted(() => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  engageLock: vi.fn(async () => 1),
  prepareLock: vi.fn(async () => 0),
  releaseLock: vi.fn(async () => {}),
  takeEmergency: vi.fn(async () => undefined),
  // No emergency channel: the decision step asks for the record every step.
  waitForEmergency: vi.fn(async () => Promise.reject(new Error("no channel"))),
  idleSeconds: vi.fn(async () => -1),
  showToast: vi.fn(async () => {}),
  hideToast: vi.fn(async () => {}),
  setAutostart: vi.fn(async () => false),
  getAutostart: vi.fn(async () => false),
}));
vi.mock("../../../shell/wrappers", () => wrappers);
vi.mock("../../../shell/log", () => ({ writeLog: vi.fn(async () => {}) }));
vi.mock("../../../shell/opener", () => ({ openExternal: vi.fn(async () => {}) }));

import { SettingsScreen } from "../SettingsScreen";
import { androidLock, pushAndroidSchedule, queryAndroidStatus } from "./android";

const T0 = new Date(2026, 11, 15, 12, 0, 0).getTime();
const granted = {
  canOverlay: true,
  canExactAlarm: false,
  ignoresBattery: true,
  activeName: "",
  activeEndsAt: 0,
  nextName: "যোহর",
  nextStartsAt: T0 + 75 * 60000 + 1000,
};

const androidCalls = (command: string) =>
  bridge.shellInvoke.mock.calls.filter(
    ([name, args]) => name === "android_lock" && args?.command === command,
  );

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.clearAllMocks();
  vi.spyOn(console, "error").mockImplementation(() => {});
  storage.loadSettings.mockResolvedValue({ settings: defaultSettingsCopy() });
  storage.loadBreakState.mockResolvedValue({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the mobile wrappers", () => {
  it("never reject: a failed request is written to the console and gives null", async () => {
    const failure = new Error("host gone");
    bridge.shellInvoke.mockRejectedValue(failure);
    await expect(queryAndroidStatus()).resolves.toBeNull();
    await expect(androidLock("preview")).resolves.toBeNull();
    expect(console.error).toHaveBeenCalledWith("android_lock/preview failed", failure);
  });

  it("pushes every prayer, disabled ones too, and the verse table as JSON text", async () => {
    bridge.shellInvoke.mockResolvedValue(null);
    const s = defaultSettingsCopy();
    s.prayers = [{ ...s.prayers[0], enabled: false }];
    await pushAndroidSchedule(s, [{ ar: "a", bn: "b", ref: "r", topic: "salat" }]);
    expect(bridge.shellInvoke).toHaveBeenCalledWith("android_lock", {
      command: "setSchedule",
      payload: {
        prayers: JSON.stringify(s.prayers),
        verses: '[{"ar":"a","bn":"b","ref":"r","topic":"salat"}]',
        rotateSec: 18,
        holdMs: 10000,
        enabled: true,
      },
    });
    s.prayers = [];
    await pushAndroidSchedule(s, []);
    expect(bridge.shellInvoke.mock.calls[1][1]).toMatchObject({ payload: { prayers: "[]" } });
  });
});

describe("the settings screen on a phone", () => {
  it("shows the permission card instead of the desktop-only parts", async () => {
    bridge.shellInvoke.mockResolvedValue(granted);
    render(<SettingsScreen />);
    await act(async () => {});
    expect(document.querySelector(".status")!.textContent).toBe("অবস্থা দেখা হচ্ছে…");
    await advance(1000);
    expect(androidCalls("status")).toHaveLength(1);
    expect(document.querySelector(".status")!.textContent).toBe("পরবর্তী যোহর — ০১:১৫:০০ পরে");

    expect(screen.queryByText("একটানা কাজের বিরতি")).toBeNull();
    expect(screen.queryByText("এখনই বিরতি")).toBeNull();
    expect(screen.queryByText("কম্পিউটার চালু হলেই অ্যাপ চালু")).toBeNull();
    expect(screen.queryByText("Ostrel Software LTD")).toBeNull();
    expect(screen.getByText(/সময়ের হিসাব ফোনের নিজস্ব অ্যালার্মে চলে/)).toBeTruthy();
    expect(wrappers.setAutostart).not.toHaveBeenCalled();

    const rows = Array.from(document.querySelectorAll(".permrow"));
    expect(rows.map((r) => r.querySelector(".pdot")!.className)).toEqual([
      "pdot ok",
      "pdot",
      "pdot ok",
    ]);
    expect(rows[0].textContent).toContain("দেওয়া আছে");
    fireEvent.click(screen.getByRole("button", { name: "অনুমতি দিন" }));
    expect(androidCalls("requestExactAlarm")).toHaveLength(1);
  });

  it("pushes the schedule with the autosave and runs the lock test on the phone", async () => {
    bridge.shellInvoke.mockResolvedValue(null);
    render(<SettingsScreen />);
    await act(async () => {});
    await advance(700);
    expect(androidCalls("setSchedule")).toHaveLength(1);
    // A failed status query shows every permission as missing.
    expect(document.querySelectorAll(".pdot.ok")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "পরীক্ষা" }));
    await advance(0);
    expect(androidCalls("preview")).toHaveLength(1);
    expect(androidCalls("setSchedule")).toHaveLength(2);
    expect(wrappers.engageLock).not.toHaveBeenCalled();
  });
});
