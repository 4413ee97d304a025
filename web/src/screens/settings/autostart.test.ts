import { beforeEach, describe, expect, it, vi } from "vitest";

const wrappers = vi.hoisted(() => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  setAutostart: vi.fn<(on: boolean) => Promise<boolean>>(),
  getAutostart: vi.fn<() => Promise<boolean>>(),
}));
vi.mock("../../shell/wrappers", () => wrappers);
const log = vi.hoisted(() => ({ writeLog: vi.fn(async () => {}) }));
vi.mock("../../shell/log", () => log);

import {
  autostartFailedText,
  autostartRefusedText,
  syncAutostart,
  type AutostartHost,
} from "./autostart";

function host(last: boolean | null = null) {
  const taken: boolean[] = [];
  const faults: string[] = [];
  const h: AutostartHost = {
    lastAutostart: { current: last },
    takeAutostart: (on) => taken.push(on),
    setFault: (t) => faults.push(t),
  };
  return { h, taken, faults };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => vi.clearAllMocks());

describe("autostart synchronisation", () => {
  it("applies the loaded setting once, then only real changes", async () => {
    wrappers.setAutostart.mockImplementation(async (on) => on);
    const { h, taken, faults } = host();
    syncAutostart(true, h);
    syncAutostart(true, h);
    await settle();
    expect(wrappers.setAutostart).toHaveBeenCalledTimes(1);
    syncAutostart(false, h);
    await settle();
    expect(wrappers.setAutostart.mock.calls).toEqual([[true], [false]]);
    expect(h.lastAutostart.current).toBe(false);
    expect(taken).toEqual([]);
    expect(faults).toEqual([]);
  });

  it("takes the registry's answer when it did not keep the setting", async () => {
    wrappers.setAutostart.mockResolvedValue(false);
    const { h, taken, faults } = host();
    syncAutostart(true, h);
    await settle();
    expect(h.lastAutostart.current).toBe(false);
    expect(taken).toEqual([false]);
    expect(faults).toEqual([autostartRefusedText]);
  });

  it("reports a failed enable, logs it and aligns with what the registry says", async () => {
    wrappers.setAutostart.mockRejectedValue("Access is denied. (os error 5)");
    wrappers.getAutostart.mockResolvedValue(false);
    const { h, taken, faults } = host();
    syncAutostart(true, h);
    await settle();
    expect(faults).toEqual([
      "কম্পিউটার চালু হলেই অ্যাপ চালু — সেট করা গেল না: Access is denied. (os error 5)",
    ]);
    expect(faults[0].startsWith(autostartFailedText)).toBe(true);
    expect(log.writeLog).toHaveBeenCalledWith(
      "error",
      "autostart enable failed: Access is denied. (os error 5)",
    );
    expect(taken).toEqual([false]);
    expect(h.lastAutostart.current).toBe(false);
  });

  it("keeps the requested value when the query after a failed disable fails too", async () => {
    wrappers.setAutostart.mockRejectedValue(new Error("locked"));
    wrappers.getAutostart.mockRejectedValue(new Error("locked"));
    const { h, taken } = host(true);
    syncAutostart(false, h);
    await settle();
    expect(log.writeLog).toHaveBeenCalledWith("error", "autostart disable failed: locked");
    expect(taken).toEqual([]);
    expect(h.lastAutostart.current).toBe(false);
  });
});
