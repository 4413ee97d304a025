// The lock test, the break test and break now: each engages a lock at once and hands it to
// the decision step through the engine's own functions, before every wait so that a step
// running in between already sees the lock.
import {
  beginBreakNow,
  beginPreview,
  breakNowFailed,
  breakNowPayload,
  breakTestPayload,
  canStartBreakNow,
  endPreview,
  lockTestPayload,
  previewMs,
  type EngineState,
} from "../../engine/decision";
import { boundSettings } from "../../engine/records";
import { saveSettings } from "../../engine/storage";
import { engageLock, errorText, hideToast } from "../../shell/wrappers";
import { writeLog } from "../../shell/log";
import { isAndroid } from "../../shell/bridge";
import { verses } from "../../content";
import { androidPreview, pushAndroidSchedule } from "./mobile/android";

export interface PreviewHost {
  /** The engine's state; its `settings` are the latest the screen shows. */
  engine: EngineState;
  setFault(text: string): void;
  /** The settings reached the store. */
  saved?(): void;
  now(): number;
}

export async function previewLock(host: PreviewHost): Promise<void> {
  const s = host.engine.settings;
  if (!s) return;
  host.setFault("");
  try {
    await saveSettings(s);
    host.saved?.();
    if (isAndroid) {
      await pushAndroidSchedule(s, verses);
      await androidPreview();
      return;
    }
    const t = host.now();
    beginPreview(host.engine, t + previewMs);
    const n = await engageLock(lockTestPayload(t, s));
    void writeLog("info", "preview engaged: " + n + " window(s)");
    if (n === 0) {
      endPreview(host.engine);
      host.setFault("লক পর্দা তৈরি হয়নি (০টি উইন্ডো)");
    }
  } catch (e) {
    const text = errorText(e);
    endPreview(host.engine);
    host.setFault(text);
    void writeLog("error", "preview failed: " + text);
  }
}

export async function previewBreak(host: PreviewHost): Promise<void> {
  const s = host.engine.settings;
  if (!s || isAndroid) return;
  host.setFault("");
  const t = host.now();
  beginPreview(host.engine, t + previewMs);
  try {
    const n = await engageLock(breakTestPayload(t, s));
    if (n === 0) {
      endPreview(host.engine);
      host.setFault("বিরতির পর্দা তৈরি হয়নি (০টি উইন্ডো)");
    }
  } catch (e) {
    const text = errorText(e);
    endPreview(host.engine);
    host.setFault(text);
    void writeLog("error", "break preview failed: " + text);
  }
}

export async function startBreakNow(host: PreviewHost): Promise<void> {
  const engine = host.engine;
  const stored = host.engine.settings;
  if (!stored || !canStartBreakNow(engine)) return;
  const t = host.now();
  const s = boundSettings(stored, t);
  beginBreakNow(engine, s, t);
  await hideToast();
  try {
    const n = await engageLock(breakNowPayload(engine, s, t));
    if (n === 0) {
      breakNowFailed(engine);
      host.setFault("বিরতির পর্দা তৈরি হয়নি (০টি উইন্ডো)");
    }
  } catch (e) {
    breakNowFailed(engine);
    host.setFault(errorText(e));
  }
}
