import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadLockPayload, reportEmergency } from "./lockCommands";

const shell = vi.hoisted(() => ({
  inShell: true,
  shellInvoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
}));
vi.mock("../../shell/bridge", () => ({
  get inShell() {
    return shell.inShell;
  },
  shellInvoke: shell.shellInvoke,
}));

const T0 = 1_700_000_000_000;

beforeEach(() => {
  shell.inShell = true;
  shell.shellInvoke.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

describe("loadLockPayload in the shell", () => {
  it.each([
    ["an empty payload", () => Promise.resolve(""), null],
    ["text that is not JSON", () => Promise.resolve("{kind:"), null],
    ["JSON that is not an object", () => Promise.resolve("null"), null],
    ["a failed command", () => Promise.reject(new Error("boom")), null],
    [
      "a payload",
      () => Promise.resolve('{"kind":"break","endsAt":5,"extra":[1]}'),
      { kind: "break", endsAt: 5, extra: [1] },
    ],
  ])("gives the right answer for %s", async (_, reply, expected) => {
    shell.shellInvoke.mockImplementation(reply);
    await expect(loadLockPayload()).resolves.toEqual(expected);
    expect(shell.shellInvoke).toHaveBeenCalledWith("lock_payload");
  });
});

describe("reportEmergency", () => {
  it("sends the record and passes a failure on", async () => {
    shell.shellInvoke.mockResolvedValueOnce(null);
    await reportEmergency(T0, "আসর");
    expect(shell.shellInvoke).toHaveBeenCalledWith("lock_emergency", { until: T0, prayer: "আসর" });
    shell.shellInvoke.mockRejectedValueOnce("main window missing");
    await expect(reportEmergency(T0, "আসর")).rejects.toBe("main window missing");
  });

  it("does nothing outside the shell", async () => {
    shell.inShell = false;
    await reportEmergency(T0, "আসর");
    expect(shell.shellInvoke).not.toHaveBeenCalled();
  });
});

describe("loadLockPayload outside the shell", () => {
  it.each([
    ["?screen=lock", "prayer", "মাগরিব", 960000],
    ["?screen=lock&kind=break", "break", "বিরতি", 240000],
    ["?screen=lock&kind=Break", "prayer", "মাগরিব", 960000],
  ])("builds the demonstration for %s", async (search, kind, prayerName, length) => {
    shell.inShell = false;
    vi.useFakeTimers({ now: T0 });
    window.history.replaceState(null, "", `/${search}`);
    await expect(loadLockPayload()).resolves.toEqual({
      kind,
      prayerName,
      startsAt: T0 - 60000,
      endsAt: T0 + length,
      verseRotateSec: 5,
      emergencyHoldMs: 10000,
      canEscape: true,
      workedMin: 60,
      postponeMin: 5,
      postponesLeft: 2,
    });
    expect(shell.shellInvoke).not.toHaveBeenCalled();
  });
});
