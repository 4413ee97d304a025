// One small wrapper per back-end command the schedule uses. Each decides what happens outside
// the shell (no call), on a mobile device, and which failures the feature can live with.

import { inShell, isAndroid, shellInvoke } from "./bridge";
import { fetchChannel, type ChannelAnswer } from "./channel";
import { writeLog } from "./log";

/** A failure as the text a log line or banner shows: an error's message, else the value as text. */
export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** The lock payload, its fields in the order they are written. */
export interface LockPayload {
  kind: "prayer" | "break";
  prayerName: string;
  startsAt: number;
  endsAt: number;
  verseRotateSec: number;
  emergencyHoldMs: number;
  canEscape?: boolean;
  workedMin?: number;
  postponeMin?: number;
  postponesLeft?: number;
}

/** What a lock screen leaves behind when its escape control was held to the end. */
export interface EmergencyRecord {
  until: number;
  prayer: string;
}

/** The back end refuses a lock payload longer than this many bytes of JSON text. */
export const lockPayloadMaxBytes = 64 * 1024;
/** How much of a name too long for the payload's bound the lock screen still shows. */
const shortenedNameLength = 200;

/** The payload as JSON text; a name too long for the bound is shortened, so the lock still covers. */
function payloadText(payload: LockPayload): string {
  const text = JSON.stringify(payload);
  if (new TextEncoder().encode(text).length <= lockPayloadMaxBytes) return text;
  // Twice as many UTF-16 units hold at least that many characters.
  const head = payload.prayerName.slice(0, 2 * shortenedNameLength);
  const prayerName = Array.from(head).slice(0, shortenedNameLength).join("");
  return JSON.stringify({ ...payload, prayerName });
}

/** Engages a lock on every monitor; resolves to the number of lock windows (0 outside the shell). */
export async function engageLock(payload: LockPayload): Promise<number> {
  if (!inShell) return 0;
  return shellInvoke<number>("lock_engage", { payload: payloadText(payload) });
}

/**
 * Opens the lock windows hidden with `payload`, a few seconds before a lock is due, so that the
 * engage only shows them; resolves to the number opened (0: none new, or outside the shell).
 */
export async function prepareLock(payload: LockPayload): Promise<number> {
  if (!inShell) return 0;
  return shellInvoke<number>("lock_prepare", { payload: payloadText(payload) });
}

export async function releaseLock(): Promise<void> {
  if (!inShell) return;
  await shellInvoke("lock_release");
}

/** Takes the emergency record once; undefined when there is none. */
export async function takeEmergency(): Promise<EmergencyRecord | undefined> {
  if (!inShell) return undefined;
  const reply = await shellInvoke<EmergencyRecord | null | undefined>("lock_take_emergency");
  return reply ?? undefined;
}

/** The main page's channel on which the back end says that it stored an emergency record. */
export const emergencyChannel = "lock-emergency";

/**
 * Waits for the back end's word on the emergency channel: true once a record was stored since
 * the last wait, false when this wait was replaced by a newer one. Rejects outside the shell,
 * on a phone, and when the channel fails.
 */
export async function waitForEmergency(): Promise<boolean> {
  if (!inShell || isAndroid) throw new Error("no emergency channel here");
  // Read as untrusted: a malformed answer ends the watch instead of being taken as word.
  const answer: Partial<ChannelAnswer> | null = await fetchChannel(emergencyChannel);
  if (answer?.closed || !Array.isArray(answer?.messages))
    throw new Error("emergency channel ended");
  return answer.messages.length > 0;
}

/** Seconds since the last user input; -1 when that cannot be told. Never fails. */
export async function idleSeconds(): Promise<number> {
  if (!inShell || isAndroid) return -1;
  try {
    const reply = await shellInvoke<number>("idle_seconds");
    return typeof reply === "number" ? reply : -1;
  } catch {
    return -1;
  }
}

/** Opens the break warning counting down to `until`. Never fails: a failure is logged. */
export async function showToast(until: number): Promise<void> {
  if (!inShell || isAndroid) return;
  try {
    await shellInvoke("toast_show", { until });
  } catch (error) {
    void writeLog("error", "toast_show failed: " + errorText(error));
  }
}

/** Closes the break warning; failures are dropped. */
export async function hideToast(): Promise<void> {
  if (!inShell) return;
  try {
    await shellInvoke("toast_hide");
  } catch {
    // Nothing to close, or nothing to do about it.
  }
}

/** Resolves to whether autostart is in force after the change. */
export async function setAutostart(on: boolean): Promise<boolean> {
  if (!inShell || isAndroid) return false;
  return shellInvoke<boolean>("autostart_set", { on });
}

export async function getAutostart(): Promise<boolean> {
  if (!inShell || isAndroid) return false;
  return shellInvoke<boolean>("autostart_get");
}
