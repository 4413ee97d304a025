// The lock test, the break test and break now: each engages a lock at once and hands it to
// the decision step through the engine state, which it writes before every wait so that a
// step running in between already sees the lock.
import { breakLengthMs, breakPayload, type EngineState } from "../../engine/decision";
import { boundSettings, type Settings } from "../../engine/records";
import { saveSettings } from "../../engine/storage";
import { engageLock, errorText, hideToast, type LockPayload } from "../../shell/wrappers";
import { writeLog } from "../../shell/log";
import { isAndroid } from "../../shell/bridge";
import { verses } from "../../content";
import { androidPreview, pushAndroidSchedule } from "./mobile/android";

/** How long a test lock stays up. */
export const previewMs = 25000;

export interface PreviewHost {
  /** The engine's state; its `settings` are the latest the screen shows. */
  engine: EngineState;
  setFault(text: string): void;
  now(): number;
}

export function lockTestPayload(t: number, s: Settings): LockPayload {
  return {
    kind: "prayer",
    prayerName: "পরীক্ষা",
    startsAt: t,
    endsAt: t + previewMs,
    verseRotateSec: s.verseRotateSec,
    emergencyHoldMs: s.emergencyHoldMs,
  };
}

export function breakTestPayload(t: number, s: Settings): LockPayload {
  const r = s.breakRule;
  return {
    kind: "break",
    prayerName: "বিরতি",
    startsAt: t,
    endsAt: t + previewMs,
    verseRotateSec: s.verseRotateSec,
    emergencyHoldMs: s.emergencyHoldMs,
    canEscape: true,
    workedMin: r.workMin,
    postponeMin: r.postponeMin,
    postponesLeft: r.postponeMax,
  };
}

export async function previewLock(host: PreviewHost): Promise<void> {
  const s = host.engine.settings;
  if (!s) return;
  host.setFault("");
  try {
    await saveSettings(s);
    if (isAndroid) {
      await pushAndroidSchedule(s, verses);
      await androidPreview();
      return;
    }
    const t = host.now();
    host.engine.previewUntil = t + previewMs;
    const n = await engageLock(lockTestPayload(t, s));
    void writeLog("info", "preview engaged: " + n + " window(s)");
    if (n === 0) {
      host.engine.previewUntil = 0;
      host.setFault("লক পর্দা তৈরি হয়নি (০টি উইন্ডো)");
    }
  } catch (e) {
    const text = errorText(e);
    host.engine.previewUntil = 0;
    host.setFault(text);
    void writeLog("error", "preview failed: " + text);
  }
}

export async function previewBreak(host: PreviewHost): Promise<void> {
  const s = host.engine.settings;
  if (!s || isAndroid) return;
  host.setFault("");
  const t = host.now();
  host.engine.previewUntil = t + previewMs;
  try {
    const n = await engageLock(breakTestPayload(t, s));
    if (n === 0) {
      host.engine.previewUntil = 0;
      host.setFault("বিরতির পর্দা তৈরি হয়নি (০টি উইন্ডো)");
    }
  } catch (e) {
    const text = errorText(e);
    host.engine.previewUntil = 0;
    host.setFault(text);
    void writeLog("error", "break preview failed: " + text);
  }
}

export async function startBreakNow(host: PreviewHost): Promise<void> {
  const engine = host.engine;
  const stored = host.engine.settings;
  if (!stored || engine.engagedKind || engine.previewUntil !== 0) return;
  const t = host.now();
  const s = boundSettings(stored, t);
  engine.engagedKind = "break";
  engine.breakEndsAt = t + breakLengthMs(s);
  engine.toastShown = false;
  await hideToast();
  try {
    const n = await engageLock(breakPayload(s, engine.breakState, t, engine.breakEndsAt));
    if (n === 0) {
      engine.engagedKind = null;
      host.setFault("বিরতির পর্দা তৈরি হয়নি (০টি উইন্ডো)");
    }
  } catch (e) {
    engine.engagedKind = null;
    host.setFault(errorText(e));
  }
}
