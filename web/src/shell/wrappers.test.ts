import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = vi.hoisted(() => ({
  inShell: true,
  isAndroid: false,
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  log: vi.fn(async (_level: string, _text: string) => undefined),
}));

vi.mock("./bridge", () => ({
  get inShell() {
    return fake.inShell;
  },
  get isAndroid() {
    return fake.isAndroid;
  },
  shellInvoke: fake.invoke,
}));
vi.mock("./log", () => ({ writeLog: fake.log }));

import {
  engageLock,
  getAutostart,
  hideToast,
  idleSeconds,
  lockPayloadMaxBytes,
  releaseLock,
  setAutostart,
  showToast,
  takeEmergency,
  waitForEmergency,
  type LockPayload,
} from "./wrappers";

const payload: LockPayload = {
  kind: "prayer",
  prayerName: "যোহর",
  startsAt: 1,
  endsAt: 2,
  verseRotateSec: 18,
  emergencyHoldMs: 10000,
};

beforeEach(() => {
  fake.inShell = true;
  fake.isAndroid = false;
  fake.invoke.mockReset();
  fake.log.mockClear();
});

describe("in the shell", () => {
  it("sends each command with its arguments", async () => {
    fake.invoke.mockResolvedValue(2);
    expect(await engageLock(payload)).toBe(2);
    expect(fake.invoke).toHaveBeenLastCalledWith("lock_engage", {
      payload: JSON.stringify(payload),
    });
    fake.invoke.mockResolvedValue(null);
    await expect(releaseLock()).resolves.toBeUndefined();
    await showToast(123);
    expect(fake.invoke).toHaveBeenLastCalledWith("toast_show", { until: 123 });
    fake.invoke.mockResolvedValue(true);
    expect(await setAutostart(true)).toBe(true);
    expect(fake.invoke).toHaveBeenLastCalledWith("autostart_set", { on: true });
    expect(await getAutostart()).toBe(true);
    expect(fake.invoke.mock.calls.map((c) => c[0])).toEqual([
      "lock_engage",
      "lock_release",
      "toast_show",
      "autostart_set",
      "autostart_get",
    ]);
  });

  it("shortens a name too long for the payload's bound, so the lock still engages", async () => {
    fake.invoke.mockResolvedValue(2);
    const long = { ...payload, prayerName: "যোহর".repeat(20_000) };
    await engageLock(long);
    const sent = String(fake.invoke.mock.lastCall?.[1]?.payload);
    expect(new TextEncoder().encode(sent).length).toBeLessThanOrEqual(lockPayloadMaxBytes);
    expect(JSON.parse(sent)).toEqual({ ...payload, prayerName: "যোহর".repeat(50) });
    expect(Object.keys(JSON.parse(sent))).toEqual(Object.keys(payload));
  });

  it("turns a null or missing emergency reply into no record", async () => {
    fake.invoke.mockResolvedValueOnce(null).mockResolvedValueOnce(undefined);
    expect(await takeEmergency()).toBeUndefined();
    expect(await takeEmergency()).toBeUndefined();
    fake.invoke.mockResolvedValueOnce({ until: 5, prayer: "x" });
    expect(await takeEmergency()).toEqual({ until: 5, prayer: "x" });
  });

  it("reads the emergency channel's answers as told, replaced, or ended", async () => {
    const cases: [unknown, boolean | "rejects"][] = [
      [{ messages: [true], closed: false }, true],
      [{ messages: [true, true], closed: false }, true],
      [{ messages: [], closed: false }, false],
      [{ messages: [true], closed: true }, "rejects"],
      [null, "rejects"],
      [{ closed: false }, "rejects"],
    ];
    for (const [answer, expected] of cases) {
      fake.invoke.mockResolvedValueOnce(answer);
      const waited = waitForEmergency();
      if (expected === "rejects") await expect(waited).rejects.toThrow();
      else expect(await waited).toBe(expected);
    }
    expect(fake.invoke).toHaveBeenLastCalledWith("channel|fetch", { id: "lock-emergency" });
    fake.inShell = false;
    await expect(waitForEmergency()).rejects.toThrow();
    expect(fake.invoke).toHaveBeenCalledTimes(cases.length);
  });

  it("passes the failures of lock and autostart commands on unchanged", async () => {
    fake.invoke.mockRejectedValue("no monitor detected");
    await expect(engageLock(payload)).rejects.toBe("no monitor detected");
    await expect(releaseLock()).rejects.toBe("no monitor detected");
    await expect(takeEmergency()).rejects.toBe("no monitor detected");
    await expect(setAutostart(false)).rejects.toBe("no monitor detected");
    await expect(getAutostart()).rejects.toBe("no monitor detected");
  });

  it("absorbs failures of the idle query and the warning", async () => {
    fake.invoke.mockRejectedValue("window missing");
    expect(await idleSeconds()).toBe(-1);
    await expect(hideToast()).resolves.toBeUndefined();
    await expect(showToast(1)).resolves.toBeUndefined();
    await expect(showToast(2)).resolves.toBeUndefined();
    expect(fake.log.mock.calls).toEqual([
      ["error", "toast_show failed: window missing"],
      ["error", "toast_show failed: window missing"],
    ]);
    fake.invoke.mockResolvedValue(42);
    expect(await idleSeconds()).toBe(42);
  });
});

describe("outside the shell", () => {
  it("sends nothing and answers the stand-in values", async () => {
    fake.inShell = false;
    expect(await engageLock(payload)).toBe(0);
    expect(await releaseLock()).toBeUndefined();
    expect(await takeEmergency()).toBeUndefined();
    expect(await idleSeconds()).toBe(-1);
    await showToast(1);
    await hideToast();
    expect(await setAutostart(true)).toBe(false);
    expect(await getAutostart()).toBe(false);
    expect(fake.invoke).not.toHaveBeenCalled();
  });
});

describe("on a mobile device", () => {
  it("skips idle, warning and autostart but still sends the lock commands", async () => {
    fake.isAndroid = true;
    fake.invoke.mockResolvedValue(null);
    expect(await idleSeconds()).toBe(-1);
    expect(await setAutostart(true)).toBe(false);
    expect(await getAutostart()).toBe(false);
    await showToast(1);
    expect(fake.invoke).not.toHaveBeenCalled();
    fake.invoke.mockResolvedValue(1);
    await engageLock(payload);
    await releaseLock();
    await takeEmergency();
    await hideToast();
    expect(fake.invoke.mock.calls.map((c) => c[0])).toEqual([
      "lock_engage",
      "lock_release",
      "lock_take_emergency",
      "toast_hide",
    ]);
  });
});
