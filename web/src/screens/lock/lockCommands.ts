import { inShell, shellInitialData, shellInvoke } from "../../shell/bridge";
import { fetchChannel, type ChannelAnswer } from "../../shell/channel";
import type { LockPayload } from "../../shell/wrappers";

/** The payload as read back: the writer's record, but no field of it can be relied on. */
export type ParsedLockPayload = Partial<LockPayload>;

/** What a lock screen shows when the page runs in an ordinary browser. */
export function demoLockPayload(now: number, search: string): LockPayload {
  const isBreak = new URLSearchParams(search).get("kind") === "break";
  return {
    kind: isBreak ? "break" : "prayer",
    prayerName: isBreak ? "বিরতি" : "মাগরিব",
    startsAt: now - 60000,
    endsAt: now + (isBreak ? 240000 : 960000),
    verseRotateSec: 5,
    emergencyHoldMs: 10000,
    canEscape: true,
    workedMin: 60,
    postponeMin: 5,
    postponesLeft: 2,
  };
}

function parseLockPayload(text: unknown): ParsedLockPayload | null {
  if (typeof text !== "string" || text === "") return null;
  try {
    const parsed: unknown = JSON.parse(text);
    // Only an object can be a payload; "null", a number or a list leaves the screen empty.
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as ParsedLockPayload)
      : null;
  } catch {
    return null;
  }
}

/** The payload the lock window was opened with, at once; null when it came without one. */
export function initialLockPayload(): ParsedLockPayload | null {
  return parseLockPayload(shellInitialData());
}

/** The payload stored by the last engagement, or null when there is none to be had. Never rejects. */
export async function loadLockPayload(): Promise<ParsedLockPayload | null> {
  if (!inShell) return demoLockPayload(Date.now(), window.location.search);
  try {
    return parseLockPayload(await shellInvoke<unknown>("lock_payload"));
  } catch {
    return null;
  }
}

/** The lock window's channel on which an engage hands a hidden page the payload it shows. */
const handedPayloadChannel = "lock-payload";

/**
 * Waits for the payloads handed to this hidden page, calling `onPayload` with each, until
 * `live` says stop or the channel fails. A payload that is not one is passed over.
 */
export async function watchHandedPayloads(
  live: () => boolean,
  onPayload: (payload: ParsedLockPayload) => void,
): Promise<void> {
  if (!inShell) return;
  while (live()) {
    // Read as untrusted: a malformed answer ends the watch.
    let answer: Partial<ChannelAnswer> | null;
    try {
      answer = await fetchChannel(handedPayloadChannel);
    } catch {
      return;
    }
    const messages = answer?.messages;
    if (!live() || !Array.isArray(messages)) return;
    const last = parseLockPayload(messages[messages.length - 1]);
    if (last) onPayload(last);
    if (answer?.closed) return;
  }
}

/** Whether two payloads hold the same record. */
export function samePayload(a: ParsedLockPayload | null, b: ParsedLockPayload | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Hands the escaped lock to the back end, which ends it; a failure reaches the caller. */
export async function reportEmergency(until: number, prayer: string): Promise<void> {
  if (!inShell) return;
  await shellInvoke("lock_emergency", { until, prayer });
}
