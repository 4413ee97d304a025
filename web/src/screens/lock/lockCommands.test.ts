import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  initialLockPayload,
  loadLockPayload,
  reportEmergency,
  watchHandedPayloads,
} from "./lockCommands";

const shell = vi.hoisted(() => ({
  inShell: true,
  initial: null as string | null,
  shellInvoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
}));
vi.mock("../../shell/bridge", () => ({
  get inShell() {
    return shell.inShell;
  },
  shellInvoke: shell.shellInvoke,
  shellInitialData: () => shell.initial,
}));

const T0 = 1_700_000_000_000;

beforeEach(() => {
  shell.inShell = true;
  shell.initial = null;
  shell.shellInvoke.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

const texts: [string, string | null, unknown][] = [
  ["no text", null, null],
  ["an empty payload", "", null],
  ["text that is not JSON", "{kind:", null],
  ["JSON that is not an object", "null", null],
  ["a list", "[1]", null],
  [
    "a payload",
    '{"kind":"break","endsAt":5,"extra":[1]}',
    { kind: "break", endsAt: 5, extra: [1] },
  ],
];

describe("loadLockPayload in the shell", () => {
  it.each(texts)("gives the right answer for %s", async (_, text, expected) => {
    shell.shellInvoke.mockResolvedValue(text);
    await expect(loadLockPayload()).resolves.toEqual(expected);
    expect(shell.shellInvoke).toHaveBeenCalledWith("lock_payload");
  });

  it("gives null for a failed command", async () => {
    shell.shellInvoke.mockRejectedValue(new Error("boom"));
    await expect(loadLockPayload()).resolves.toBeNull();
  });
});

describe("initialLockPayload", () => {
  it.each(texts)("reads %s the window was opened with, without a call", (_, text, expected) => {
    shell.initial = text;
    expect(initialLockPayload()).toEqual(expected);
    expect(shell.shellInvoke).not.toHaveBeenCalled();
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

describe("watchHandedPayloads", () => {
  const answer = (messages: unknown, closed = false) => ({ messages, closed });

  it("passes on the last payload of each answer until told to stop", async () => {
    shell.shellInvoke
      .mockResolvedValueOnce(
        answer(['{"kind":"break","endsAt":1}', '{"kind":"prayer","endsAt":2}']),
      )
      // A wait replaced by a newer one, and a message that is no payload.
      .mockResolvedValueOnce(answer([]))
      .mockResolvedValueOnce(answer(["not json"]))
      .mockResolvedValueOnce(answer(['{"kind":"break","endsAt":3}']));
    const seen: unknown[] = [];
    let live = true;
    await watchHandedPayloads(
      () => live,
      (p) => {
        seen.push(p);
        if (p.endsAt === 3) live = false;
      },
    );
    expect(seen).toEqual([
      { kind: "prayer", endsAt: 2 },
      { kind: "break", endsAt: 3 },
    ]);
    expect(shell.shellInvoke).toHaveBeenCalledTimes(4);
    expect(shell.shellInvoke).toHaveBeenLastCalledWith("channel|fetch", { id: "lock-payload" });
  });

  it.each([
    ["a closed channel", () => Promise.resolve(answer(['{"kind":"break"}'], true)), 1],
    ["a malformed answer", () => Promise.resolve({ closed: false }), 0],
    ["a failed fetch", () => Promise.reject(new Error("gone")), 0],
  ])("ends on %s", async (_name, reply, payloads) => {
    shell.shellInvoke.mockImplementation(reply);
    const onPayload = vi.fn();
    await watchHandedPayloads(() => true, onPayload);
    expect(onPayload).toHaveBeenCalledTimes(payloads);
    expect(shell.shellInvoke).toHaveBeenCalledTimes(1);
  });

  it("asks for nothing outside the shell", async () => {
    shell.inShell = false;
    await watchHandedPayloads(() => true, vi.fn());
    expect(shell.shellInvoke).not.toHaveBeenCalled();
  });
});
