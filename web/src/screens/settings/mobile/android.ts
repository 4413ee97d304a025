// The page's side of the mobile host's `android_lock` command. On the desktop nothing is
// sent and every wrapper resolves to null at once; on a phone a failed request is written to
// the console and also resolves to null, so no caller ever has to catch.
import { isAndroid, shellInvoke } from "../../../shell/bridge";

/** What the mobile host reports about its permissions and its schedule. */
export interface AndroidStatus {
  canOverlay: boolean;
  canExactAlarm: boolean;
  ignoresBattery: boolean;
  activeName: string;
  activeEndsAt: number;
  nextName: string;
  nextStartsAt: number;
}

export async function androidLock(
  command: string,
  payload: Record<string, unknown> = {},
): Promise<unknown> {
  if (!isAndroid) return null;
  try {
    return await shellInvoke("android_lock", { command, payload });
  } catch (e) {
    console.error("android_lock/" + command + " failed", e);
    return null;
  }
}

/** The subset of the settings the phone keeps its alarms from. */
export interface MobileSchedule {
  prayers: unknown[];
  verseRotateSec: number;
  emergencyHoldMs: number;
}

export async function pushAndroidSchedule(
  settings: MobileSchedule,
  verses: readonly unknown[],
): Promise<void> {
  if (!isAndroid) return;
  await androidLock("setSchedule", {
    prayers: JSON.stringify(settings.prayers),
    verses: JSON.stringify(verses),
    rotateSec: settings.verseRotateSec,
    holdMs: settings.emergencyHoldMs,
    enabled: true,
  });
}

export async function queryAndroidStatus(): Promise<AndroidStatus | null> {
  const reply = await androidLock("status");
  return reply && typeof reply === "object" ? (reply as AndroidStatus) : null;
}

export const androidPreview = () => androidLock("preview");
export const androidRequestOverlay = () => androidLock("requestOverlay");
export const androidRequestExactAlarm = () => androidLock("requestExactAlarm");
export const androidRequestIgnoreBattery = () => androidLock("requestIgnoreBattery");
