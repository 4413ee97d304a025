import { beforeEach, describe, expect, it, vi } from "vitest";
import { createEngineState } from "../../engine/decision";
import { defaultSettingsCopy, type Settings } from "../../engine/records";
import type { LockPayload } from "../../shell/wrappers";

const wrappers = vi.hoisted(() => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  engageLock: vi.fn<(p: LockPayload) => Promise<number>>(),
  prepareLock: vi.fn(async () => 0),
  hideToast: vi.fn(async () => {}),
  releaseLock: vi.fn(),
  takeEmergency: vi.fn(),
  // No emergency channel: the decision step asks for the record every step.
  waitForEmergency: vi.fn(async () => Promise.reject(new Error("no channel"))),
  idleSeconds: vi.fn(),
  showToast: vi.fn(),
}));
vi.mock("../../shell/wrappers", () => wrappers);
const log = vi.hoisted(() => ({ writeLog: vi.fn(async () => {}) }));
vi.mock("../../shell/log", () => log);
const storage = vi.hoisted(() => ({
  saveSettings: vi.fn(async () => {}),
  saveBreakState: vi.fn(),
}));
vi.mock("../../engine/storage", () => storage);

import { previewBreak, previewLock, startBreakNow, type PreviewHost } from "./preview";

const T0 = 1_765_800_000_000;

function hostWith(rule: Partial<Settings["breakRule"]>, postpones = 0) {
  const engine = createEngineState(T0);
  const s = defaultSettingsCopy();
  s.breakRule = { ...s.breakRule, ...rule };
  engine.settings = s;
  engine.breakState = { workedMs: 0, postpones, lastBreakAt: 0 };
  const faults: string[] = [];
  const host: PreviewHost = { engine, setFault: (t) => faults.push(t), now: () => T0 };
  return { host, engine, faults };
}

const sent = () => wrappers.engageLock.mock.calls.at(-1)![0];

beforeEach(() => {
  vi.clearAllMocks();
  wrappers.engageLock.mockResolvedValue(1);
});

describe("break now", () => {
  it.each([
    [2, 1, true, 1],
    [0, 0, false, 0],
  ])(
    "with postponeMax %d and %d used sends canEscape %s and postponesLeft %d",
    async (postponeMax, used, canEscape, postponesLeft) => {
      const { host } = hostWith({ postponeMax }, used);
      await startBreakNow(host);
      expect(sent()).toMatchObject({ canEscape, postponesLeft, postponeMin: 5 });
    },
  );

  it("sets the engine state before it waits and uses at least one minute", async () => {
    const { host, engine } = hostWith({ breakMin: 0 });
    engine.toastShown = true;
    wrappers.engageLock.mockImplementationOnce(async () => {
      expect(engine.engagedKind).toBe("break");
      return 1;
    });
    await startBreakNow(host);
    expect(engine.breakEndsAt).toBe(T0 + 60000);
    expect(engine.toastShown).toBe(false);
    expect(sent().endsAt).toBe(T0 + 60000);
  });

  it("leaves nothing engaged when no window opens, without logging or clearing old faults", async () => {
    const { host, engine, faults } = hostWith({});
    wrappers.engageLock.mockResolvedValueOnce(0);
    await startBreakNow(host);
    expect(engine.engagedKind).toBeNull();
    expect(faults).toEqual(["বিরতির পর্দা তৈরি হয়নি (০টি উইন্ডো)"]);
    expect(log.writeLog).not.toHaveBeenCalled();
  });
});

describe("break test", () => {
  it("sends the rule's figures as configured, whatever has been used", async () => {
    const { host, engine } = hostWith({ postponeMax: 3, workMin: 45 }, 2);
    engine.breakState.workedMs = 10 * 60000;
    await previewBreak(host);
    expect(sent()).toEqual({
      kind: "break",
      prayerName: "বিরতি",
      startsAt: T0,
      endsAt: T0 + 25000,
      verseRotateSec: 18,
      emergencyHoldMs: 10000,
      canEscape: true,
      workedMin: 45,
      postponeMin: 5,
      postponesLeft: 3,
    });
    expect(engine.previewUntil).toBe(T0 + 25000);
    expect(engine.engagedKind).toBeNull();
  });

  it.each<[string, () => void, string, string | null]>([
    [
      "no window",
      () => wrappers.engageLock.mockResolvedValueOnce(0),
      "বিরতির পর্দা তৈরি হয়নি (০টি উইন্ডো)",
      null,
    ],
    [
      "a refusal",
      () => wrappers.engageLock.mockRejectedValueOnce(new Error("gone")),
      "gone",
      "break preview failed: gone",
    ],
  ])("after %s clears the test and reports it", async (_c, arrange, fault, logged) => {
    const { host, engine, faults } = hostWith({});
    arrange();
    await previewBreak(host);
    expect(engine.previewUntil).toBe(0);
    expect(faults).toEqual(["", fault]);
    if (logged) expect(log.writeLog).toHaveBeenCalledWith("error", logged);
    else expect(log.writeLog).not.toHaveBeenCalled();
  });
});

describe("lock test", () => {
  it("with no window opened logs 0 and shows the window fault", async () => {
    const { host, engine, faults } = hostWith({});
    wrappers.engageLock.mockImplementationOnce(async () => {
      expect(engine.previewUntil).toBe(T0 + 25000);
      return 0;
    });
    await previewLock(host);
    expect(engine.previewUntil).toBe(0);
    expect(faults).toEqual(["", "লক পর্দা তৈরি হয়নি (০টি উইন্ডো)"]);
    expect(log.writeLog).toHaveBeenCalledWith("info", "preview engaged: 0 window(s)");
  });

  it("does nothing before the settings are loaded", async () => {
    const { host, engine, faults } = hostWith({});
    engine.settings = undefined;
    await previewLock(host);
    await previewBreak(host);
    expect(storage.saveSettings).not.toHaveBeenCalled();
    expect(wrappers.engageLock).not.toHaveBeenCalled();
    expect(faults).toEqual([]);
  });
});
