// The screen inside the desktop shell: the autostart synchronisation runs, the phone never
// hears from it.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettingsCopy, type BreakState, type Settings } from "../../engine/records";

const bridge = vi.hoisted(() => ({
  inShell: true,
  isAndroid: false,
  shellInvoke: vi.fn(async () => null),
  shellWindowLabel: () => "main",
  // The update card's calls.
  appVersion: vi.fn(async () => "0.2.6"),
  appRestart: vi.fn(async () => null),
  shellShowWindow: vi.fn(async () => null),
  shellFocusWindow: vi.fn(async () => null),
}));
vi.mock("../../shell/bridge", () => bridge);

const storage = vi.hoisted(() => ({
  loadSettings: vi.fn<() => Promise<{ settings: Settings; error?: string }>>(),
  loadBreakState: vi.fn<() => Promise<BreakState>>(),
  saveSettings: vi.fn(async (_s: Settings) => {}),
  saveBreakState: vi.fn(async () => {}),
}));
vi.mock("../../engine/storage", () => storage);

const wrappers = vi.hoisted(() => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  engageLock: vi.fn(async () => 1),
  prepareLock: vi.fn(async () => 0),
  releaseLock: vi.fn(async () => {}),
  takeEmergency: vi.fn(async () => undefined),
  // No emergency channel: the decision step asks for the record every step.
  waitForEmergency: vi.fn(async () => Promise.reject(new Error("no channel"))),
  idleSeconds: vi.fn(async () => 0),
  showToast: vi.fn(async () => {}),
  hideToast: vi.fn(async () => {}),
  setAutostart: vi.fn<(on: boolean) => Promise<boolean>>(),
  getAutostart: vi.fn(async () => false),
}));
vi.mock("../../shell/wrappers", () => wrappers);
vi.mock("../../shell/log", () => ({ writeLog: vi.fn(async () => {}) }));
vi.mock("../../shell/opener", () => ({ openExternal: vi.fn(async () => {}) }));

import { SettingsScreen } from "./SettingsScreen";

async function mount() {
  render(<SettingsScreen />);
  await act(async () => {});
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 11, 15, 12, 0).getTime() });
  vi.clearAllMocks();
  storage.loadSettings.mockResolvedValue({ settings: defaultSettingsCopy() });
  storage.loadBreakState.mockResolvedValue({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("autostart in the desktop shell", () => {
  it("applies the loaded setting once and then only its changes", async () => {
    wrappers.setAutostart.mockImplementation(async (on) => on);
    await mount();
    expect(wrappers.setAutostart.mock.calls).toEqual([[true]]);
    fireEvent.change(screen.getByLabelText("আয়াত বদলের বিরতি"), { target: { value: "30" } });
    await advance(0);
    expect(wrappers.setAutostart).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "কম্পিউটার চালু হলেই অ্যাপ চালু" }));
    await advance(0);
    expect(wrappers.setAutostart.mock.calls).toEqual([[true], [false]]);
    expect(screen.getByText("বন্ধ আছে")).toBeTruthy();
    expect(document.querySelector(".fault")).toBeNull();
  });

  it("turns the switch to what the registry kept, says so and saves it", async () => {
    wrappers.setAutostart.mockResolvedValue(false);
    await mount();
    expect(document.querySelector(".fault")!.textContent).toBe(
      "লক চালু হয়নি: কম্পিউটার চালু হলেই অ্যাপ চালু — উইন্ডোজ সেটিংসটা রাখেনি",
    );
    expect(screen.getByText("বন্ধ আছে")).toBeTruthy();
    await advance(700);
    expect(storage.saveSettings.mock.calls.at(-1)![0].autostart).toBe(false);
    // The registry's answer is now the applied value: nothing is sent again.
    expect(wrappers.setAutostart).toHaveBeenCalledTimes(1);
    expect(bridge.shellInvoke).not.toHaveBeenCalledWith("android_lock", expect.anything());
  });
});
