/**
 * The one-second decision step: every decision about when to lock, warn and release.
 *
 * The settings screen owns one mutable `EngineState` (keep it in a ref, not in React state:
 * overlapping steps must see each other's writes at once) and calls `step(state, deps)` once a
 * second, or lets `startDecisionTimer` do so. Steps are not serialised; each writes the state it
 * relies on before it waits on a command.
 *
 *   const state = createEngineState(Date.now());
 *   loadSettings().then(({ settings }) => (state.settings = settings));
 *   loadBreakState().then((bs) => (state.breakState = bs));
 *   const stop = startDecisionTimer(state, { ...defaultEngineDeps, onPublish, onSettings });
 *
 * The screen writes `state.settings` after every edit (the step reads the latest); the step
 * hands back settings it changed itself (an emergency-log entry, an override) via `onSettings`.
 * The test and break-now buttons hand their locks to the step through `beginPreview`,
 * `endPreview`, `beginBreakNow` and `breakNowFailed`; every lock payload is built here.
 */

import { toBengaliDigits } from "../format/digits";
import { writeLog } from "../shell/log";
import {
  engageLock,
  errorText,
  hideToast,
  idleSeconds,
  prepareLock,
  releaseLock,
  showToast,
  takeEmergency,
  waitForEmergency,
  type EmergencyRecord,
  type LockPayload,
} from "../shell/wrappers";
import {
  activeOccurrence,
  addDays,
  inRuleWindow,
  occurrencesAround,
  workTargetMs,
  type Occurrence,
} from "./occurrences";
import {
  boundSettings,
  emergencyLogMax,
  lockMaxMs,
  type BreakState,
  type PrayerEntry,
  type Settings,
} from "./records";
import { saveBreakState, saveSettings } from "./storage";

export type EngagedKind = "prayer" | "break" | null;
export type LogLevel = "error" | "info";

export interface EngineState {
  /** The kind of lock the engine engaged and must release; null = none. */
  engagedKind: EngagedKind;
  /** End of a running 25-second test lock; 0 = no test. */
  previewUntil: number;
  /** End of the running break lock. */
  breakEndsAt: number;
  /** The warning was asked for and not closed since. */
  toastShown: boolean;
  /** The previous step's time reading. */
  lastTick: number;
  lastBreakStateSave: number;
  /** The working break state, changed in place and saved from here. */
  breakState: BreakState;
  /** The latest settings; undefined until they are loaded. */
  settings: Settings | undefined;
  /** Published: the step's time reading. */
  now: number;
  /** Published: worked milliseconds for the break meter. */
  workedDisplay: number;
  /** The occurrence whose failed engagement was already logged. */
  failedPrayerKey: string;
  /** The lock the windows were last prepared for, and when; "" = none. */
  preparedKey: string;
  preparedAt: number;
  /** A first start inside a prayer: occurrences that started by then are not locked; 0 = none. */
  firstStartAt: number;
  /**
   * When the engaged lock ends on the monotonic clock, and the `endsAt` it was taken for
   * (0 = none): a lock lasts its time in elapsed time, whatever is done to the wall clock.
   */
  lockDeadline: number;
  lockDeadlineFor: number;
  /** The occurrence a prayer lock holds the screens for. */
  heldPrayer: Occurrence | undefined;
  /** Occurrences whose lock ran its full time; a clock set back does not lock them again. */
  servedPrayers: string[];
  /** The idle time the back end last told (seconds, -1: cannot tell) and when, on both clocks. */
  idleReading: { seconds: number; wall: number; mono: number } | undefined;
  /** Waits on the back end's emergency channel now running; 0: the step asks every time. */
  emergencyWatches: number;
  /** The channel said a record was stored, and no step has asked for it since. */
  emergencyWaiting: boolean;
  /** Steps that asked for the emergency record. */
  emergencyTakes: number;
}

export interface EngineDeps {
  now(): number;
  /** Milliseconds on a clock that setting the wall clock does not move. */
  monotonicNow(): number;
  isAndroid: boolean;
  takeEmergency(): Promise<EmergencyRecord | undefined>;
  /**
   * Resolves true once the back end stored an emergency record since the last call, false
   * when the wait was replaced; rejects when it cannot tell. Without it the step asks for
   * the record every time.
   */
  waitForEmergency?(): Promise<boolean>;
  releaseLock(): Promise<void>;
  engageLock(payload: LockPayload): Promise<number>;
  /** Opens the lock windows hidden ahead of a due lock; optional, and never waited for. */
  prepareLock?(payload: LockPayload): Promise<number>;
  idleSeconds(): Promise<number>;
  showToast(until: number): Promise<void>;
  hideToast(): Promise<void>;
  saveSettings(record: Settings): Promise<void>;
  saveBreakState(record: BreakState): Promise<void>;
  writeLog(level: LogLevel, text: string): Promise<void>;
  /** The mobile host's status, null after a failure; asked instead of deciding on a phone. */
  queryAndroidStatus?(): Promise<unknown>;
  /** After every step that read the clock: `state.now` and `state.workedDisplay` may have moved. */
  onPublish?(state: EngineState): void;
  /** The step replaced the settings (emergency log, override); they become the screen's. */
  onSettings?(settings: Settings): void;
  onAndroidStatus?(status: unknown): void;
}

export const defaultEngineDeps: EngineDeps = {
  now: () => Date.now(),
  monotonicNow: () => performance.now(),
  isAndroid: false,
  takeEmergency,
  waitForEmergency,
  releaseLock,
  engageLock,
  prepareLock,
  idleSeconds,
  showToast,
  hideToast,
  saveSettings,
  saveBreakState,
  writeLog,
};

export const stepPeriodMs = 1000;
/** Elapsed time counted per step at most, so sleep or a late step never counts more. */
export const maxStepWorkMs = 60000;
export const breakStateSaveGapMs = 30000;
export const breakPrayerName = "বিরতি";
/**
 * The first steps with settings ask for the emergency record whatever is engaged: the cover
 * of a lock left by an earlier run counts them before it ends (`STEPS_BEFORE_LEFTOVER_COVER_ENDS`).
 */
export const startupEmergencyTakes = 5;

export function createEngineState(startedAt: number): EngineState {
  return {
    engagedKind: null,
    previewUntil: 0,
    breakEndsAt: 0,
    toastShown: false,
    lastTick: startedAt,
    lastBreakStateSave: 0,
    breakState: { workedMs: 0, postpones: 0, lastBreakAt: 0 },
    settings: undefined,
    now: startedAt,
    workedDisplay: 0,
    failedPrayerKey: "",
    preparedKey: "",
    preparedAt: 0,
    firstStartAt: 0,
    lockDeadline: 0,
    lockDeadlineFor: 0,
    heldPrayer: undefined,
    servedPrayers: [],
    idleReading: undefined,
    emergencyWatches: 0,
    emergencyWaiting: false,
    emergencyTakes: 0,
  };
}

/**
 * The running occurrence to lock: the first one running that did not start by `firstStartAt`
 * and whose lock has not yet run its full time (`served`, keys of occurrences already locked).
 */
export function lockableOccurrence(
  now: number,
  around: readonly Occurrence[],
  firstStartAt: number,
  served: readonly string[] = [],
): Occurrence | undefined {
  return around.find(
    (o) =>
      o.start <= now && now < o.end && o.start > firstStartAt && !served.includes(occurrenceKey(o)),
  );
}

/**
 * A start with no store file: the user has seen none of the prayers yet, so an occurrence
 * already running does not lock the screens; the next one does. Logs the one it leaves.
 */
export function leaveRunningOnFirstStart(
  state: EngineState,
  settings: Settings,
  now: number,
  log: EngineDeps["writeLog"],
): void {
  const running = activeOccurrence(now, boundSettings(settings, now).prayers);
  if (!running) return;
  state.firstStartAt = now;
  void log(
    "info",
    "first start during " + running.prayer.name + ": not locked until its next time",
  );
}

/** Runs `step` every second, and the emergency watch, until the returned function is called. */
export function startDecisionTimer(state: EngineState, deps: EngineDeps): () => void {
  let stopped = false;
  void watchEmergencies(state, deps, () => stopped);
  const timer = setInterval(() => void step(state, deps), stepPeriodMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

/**
 * Marks `emergencyWaiting` each time the back end says a record was stored, until `stopped`.
 * While it runs, a step with nothing engaged asks for the record only then; once it fails,
 * every step asks again.
 */
export async function watchEmergencies(
  state: EngineState,
  deps: EngineDeps,
  stopped: () => boolean,
): Promise<void> {
  if (!deps.waitForEmergency) return;
  state.emergencyWatches += 1;
  try {
    while (!stopped()) {
      const stored = await deps.waitForEmergency();
      if (stored) state.emergencyWaiting = true;
    }
  } catch {
    // No word can come: the steps ask every time.
  } finally {
    state.emergencyWatches -= 1;
  }
}

/**
 * Only a lock window stores an emergency record, and the back end says so on the watch; the
 * step asks while a lock is up or a test runs, when told, in its first steps, and whenever
 * nothing watches.
 */
function emergencyDue(state: EngineState): boolean {
  return (
    state.emergencyWatches === 0 ||
    state.emergencyWaiting ||
    state.engagedKind !== null ||
    state.previewUntil !== 0 ||
    state.emergencyTakes < startupEmergencyTakes
  );
}

async function takeDueEmergency(
  state: EngineState,
  deps: EngineDeps,
): Promise<EmergencyRecord | undefined> {
  if (!emergencyDue(state)) return undefined;
  // Cleared before the wait, so word that comes during it makes the next step ask again.
  state.emergencyWaiting = false;
  state.emergencyTakes += 1;
  try {
    return await deps.takeEmergency();
  } catch (failure) {
    state.emergencyWaiting = true;
    throw failure;
  }
}

export function saveWorkingBreakState(state: EngineState, deps: EngineDeps, now: number): void {
  state.lastBreakStateSave = now;
  void deps.saveBreakState({ ...state.breakState });
}

/** Back to zero work and postponements; saves only when something changed. */
export function resetWork(state: EngineState, deps: EngineDeps, now: number): void {
  const bs = state.breakState;
  if (bs.workedMs === 0 && bs.postpones === 0) return;
  bs.workedMs = 0;
  bs.postpones = 0;
  bs.lastBreakAt = now;
  state.workedDisplay = 0;
  saveWorkingBreakState(state, deps, now);
}

/** A copy of the settings with a new first log entry, the log cut to its limit. */
export function withEmergencyEntry(settings: Settings, label: string, at: number): Settings {
  return {
    ...settings,
    emergencyLog: [{ at, prayer: label }, ...settings.emergencyLog].slice(0, emergencyLogMax),
  };
}

/** Adds the entry, starts saving the copy without waiting, and makes it the screen's settings. */
export function logEmergency(
  state: EngineState,
  deps: EngineDeps,
  settings: Settings,
  label: string,
): Settings {
  const copy = withEmergencyEntry(settings, label, deps.now());
  adoptSettings(state, deps, copy);
  return copy;
}

function adoptSettings(state: EngineState, deps: EngineDeps, settings: Settings): void {
  state.settings = settings;
  deps.saveSettings(settings).catch(() => undefined);
  deps.onSettings?.(settings);
}

/** How long a test lock stays up. */
export const previewMs = 25000;

/** The fields every lock payload starts with, in the order they are written. */
function lockPayload(
  kind: LockPayload["kind"],
  prayerName: string,
  startsAt: number,
  endsAt: number,
  settings: Settings,
): LockPayload {
  return {
    kind,
    prayerName,
    startsAt,
    endsAt,
    verseRotateSec: settings.verseRotateSec,
    emergencyHoldMs: settings.emergencyHoldMs,
  };
}

export function prayerPayload(occurrence: Occurrence, settings: Settings): LockPayload {
  return lockPayload("prayer", occurrence.prayer.name, occurrence.start, occurrence.end, settings);
}

/** The payload of a real break lock (scheduled or break-now) starting at `now`. */
export function breakPayload(
  settings: Settings,
  breakState: BreakState,
  now: number,
  endsAt: number,
): LockPayload {
  const rule = settings.breakRule;
  return {
    ...lockPayload("break", breakPrayerName, now, endsAt, settings),
    canEscape: breakState.postpones < rule.postponeMax,
    workedMin: roundHalfUp(breakState.workedMs / 60000),
    postponeMin: rule.postponeMin,
    postponesLeft: Math.max(0, rule.postponeMax - breakState.postpones),
  };
}

/** The lock test's payload: a prayer lock of `previewMs` from `now`. */
export function lockTestPayload(now: number, settings: Settings): LockPayload {
  return lockPayload("prayer", "পরীক্ষা", now, now + previewMs, settings);
}

/** The break test's payload: a break lock of `previewMs` from `now`, as the rule stands. */
export function breakTestPayload(now: number, settings: Settings): LockPayload {
  const rule = settings.breakRule;
  return {
    ...lockPayload("break", breakPrayerName, now, now + previewMs, settings),
    canEscape: true,
    workedMin: rule.workMin,
    postponeMin: rule.postponeMin,
    postponesLeft: rule.postponeMax,
  };
}

/**
 * A test lock is up until `until`: the step leaves it alone until then and releases it
 * after. Set before the engage is awaited, so a step running in between already sees it.
 */
export function beginPreview(state: EngineState, until: number): void {
  state.previewUntil = until;
}

/** The test lock did not come up. */
export function endPreview(state: EngineState): void {
  state.previewUntil = 0;
}

/** Break now may start only while no lock is engaged and no test lock is up. */
export function canStartBreakNow(state: EngineState): boolean {
  return !state.engagedKind && state.previewUntil === 0;
}

/**
 * Break now: from `now` the step takes a break of the rule's length as engaged and the
 * warning as closed. Set before anything is awaited, so a step running in between sees it.
 */
export function beginBreakNow(state: EngineState, settings: Settings, now: number): void {
  state.engagedKind = "break";
  state.breakEndsAt = now + breakLengthMs(settings);
  state.toastShown = false;
}

/** The payload of the break that `beginBreakNow` began at `now`. */
export function breakNowPayload(state: EngineState, settings: Settings, now: number): LockPayload {
  return breakPayload(settings, state.breakState, now, state.breakEndsAt);
}

/** The break-now lock did not come up. */
export function breakNowFailed(state: EngineState): void {
  state.engagedKind = null;
}

function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

export function breakLengthMs(settings: Settings): number {
  return Math.max(1, settings.breakRule.breakMin) * 60000;
}

/** How long before a due lock its windows are prepared. */
export const prepareLeadMs = 5000;
/** How long the back end keeps prepared windows that no engage showed. */
export const preparedHoldMs = 30000;

/** Asks once for the lock `key` to be prepared, again only after the back end let them go. */
function prepareAhead(
  state: EngineState,
  deps: EngineDeps,
  key: string,
  payload: LockPayload,
): void {
  const now = state.now;
  if (!deps.prepareLock) return;
  if (
    state.preparedKey === key &&
    now - state.preparedAt >= 0 &&
    now - state.preparedAt < preparedHoldMs
  )
    return;
  state.preparedKey = key;
  state.preparedAt = now;
  // Only saves the engage some time: a failure leaves the engage to build the windows.
  deps.prepareLock(payload).catch(() => undefined);
}

/**
 * Whether the engaged lock that ends at `endsAt` has run its time. Its end is taken on the
 * monotonic clock when a step first sees it, so a wall clock set back or forward afterwards
 * neither lengthens nor shortens it.
 */
function lockTimeUp(state: EngineState, endsAt: number, now: number, mono: number): boolean {
  if (state.lockDeadlineFor !== endsAt) {
    state.lockDeadlineFor = endsAt;
    state.lockDeadline = mono + (endsAt - now);
  }
  return mono >= state.lockDeadline;
}

function forgetLockDeadline(state: EngineState): void {
  state.lockDeadlineFor = 0;
}

/** Occurrences that a served list remembers; a day's prayers fit many times over. */
const servedPrayersMax = 32;

function occurrenceKey(o: Occurrence): string {
  return o.start + "|" + o.prayer.id + "|" + o.prayer.name;
}

function runningOccurrence(
  state: EngineState,
  now: number,
  around: readonly Occurrence[],
): Occurrence | undefined {
  return lockableOccurrence(now, around, state.firstStartAt, state.servedPrayers);
}

/** Whether the prayers still give the occurrence (not disabled, deleted or moved since). */
function stillScheduled(held: Occurrence, prayers: Settings["prayers"]): boolean {
  const key = occurrenceKey(held);
  return occurrencesAround(held.start, prayers).some((o) => occurrenceKey(o) === key);
}

function holdPrayer(state: EngineState, occurrence: Occurrence | undefined): void {
  state.heldPrayer = occurrence;
  forgetLockDeadline(state);
}

// The occurrences around a day depend only on the prayer list and on which local day it is,
// so they are worked out again only when the list is edited, a day begins, or the clock or
// the zone moves to another day; not on every step.
const occurrencesByPrayers = new WeakMap<
  readonly PrayerEntry[],
  { midnight: number; list: Occurrence[] }
>();

function occurrencesNear(
  now: number,
  listed: readonly PrayerEntry[],
  bounded: readonly PrayerEntry[],
): Occurrence[] {
  const midnight = addDays(now, 0);
  const known = occurrencesByPrayers.get(listed);
  if (known && known.midnight === midnight) return known.list;
  const list = occurrencesAround(now, bounded);
  occurrencesByPrayers.set(listed, { midnight, list });
  return list;
}

/**
 * Seconds since the last input. Input only brings that down, so the last answer plus the time
 * since is a bound on it: while the bound stays under `thresholdMs` the user is known to be at
 * work and the back end is not asked. The larger of the two clocks keeps the bound through a
 * clock set back and a sleep that only the wall clock saw.
 */
async function idleNow(
  state: EngineState,
  deps: EngineDeps,
  thresholdMs: number,
  now: number,
  mono: number,
): Promise<number> {
  const last = state.idleReading;
  if (last && last.seconds >= 0) {
    const bound = last.seconds * 1000 + Math.max(now - last.wall, mono - last.mono, 0);
    if (bound < thresholdMs) return bound / 1000;
  }
  const seconds = await deps.idleSeconds();
  state.idleReading = { seconds, wall: now, mono };
  return seconds;
}

function closeToast(state: EngineState, deps: EngineDeps): void {
  state.toastShown = false;
  void deps.hideToast();
}

/**
 * One decision. Never rejects: a failing command ends the step where it failed, and the next
 * step runs normally.
 */
export async function step(
  state: EngineState,
  deps: EngineDeps = defaultEngineDeps,
): Promise<void> {
  try {
    await decide(state, deps);
  } catch {
    // What was set before the failing call stays set; the next step goes on from there.
  }
}

async function decide(state: EngineState, deps: EngineDeps): Promise<void> {
  const now = deps.now();
  const mono = deps.monotonicNow();
  state.now = now;
  deps.onPublish?.(state);

  const loaded = state.settings;
  if (!loaded) return;

  if (deps.isAndroid) {
    let status: unknown = null;
    try {
      status = (await deps.queryAndroidStatus?.()) ?? null;
    } catch {
      status = null;
    }
    deps.onAndroidStatus?.(status);
    return;
  }

  // Taken before the first wait, so overlapping steps never count the same time twice.
  const elapsed = Math.max(0, now - state.lastTick);
  state.lastTick = now;

  const record = await takeDueEmergency(state, deps);
  if (record) {
    const wasBreak = state.engagedKind === "break";
    const previewUntil = state.previewUntil;
    state.engagedKind = null;
    state.previewUntil = 0;
    holdPrayer(state, undefined);
    const settings = state.settings ?? loaded;
    if (wasBreak) {
      state.breakState.postpones += 1;
      saveWorkingBreakState(state, deps, now);
      const label = "বিরতি পেছানো (" + toBengaliDigits(state.breakState.postpones) + ")";
      logEmergency(state, deps, settings, label);
    } else {
      // The override ends with the lock it escapes (the prayer's occurrence or the test)
      // when the engine knows it, and never later than the longest lock from now.
      const escaped = activeOccurrence(now, boundSettings(settings, now).prayers);
      const lockEnd = escaped?.end ?? (previewUntil !== 0 ? previewUntil : now + lockMaxMs);
      const until = Math.min(Number(record.until) || 0, lockEnd, now + lockMaxMs);
      const copy = withEmergencyEntry(
        { ...settings, overrideUntil: until },
        record.prayer,
        deps.now(),
      );
      adoptSettings(state, deps, copy);
    }
    // The back end closed the lock windows when it stored the record.
    return;
  }

  if (state.previewUntil !== 0) {
    if (!lockTimeUp(state, state.previewUntil, now, mono)) return;
    state.previewUntil = 0;
    state.engagedKind = null;
    holdPrayer(state, undefined);
    await deps.releaseLock();
    return;
  }

  const current = state.settings ?? loaded;
  const settings = boundSettings(current, now);
  const around = occurrencesNear(now, current.prayers, settings.prayers);
  const overridden = now < settings.overrideUntil;
  if (state.engagedKind === "prayer") {
    // The lock holds its occurrence for the occurrence's length in elapsed time, then the
    // next one of a chain that runs by then, if any.
    const held = state.heldPrayer;
    if (held && !overridden && stillScheduled(held, settings.prayers)) {
      if (!lockTimeUp(state, held.end, now, mono)) {
        resetWork(state, deps, now);
        return;
      }
      state.servedPrayers = [occurrenceKey(held), ...state.servedPrayers].slice(
        0,
        servedPrayersMax,
      );
    }
    const next = overridden ? undefined : runningOccurrence(state, now, around);
    if (next) {
      holdPrayer(state, next);
      lockTimeUp(state, next.end, now, mono);
      resetWork(state, deps, now);
      return;
    }
    state.engagedKind = null;
    holdPrayer(state, undefined);
    await deps.releaseLock();
    return;
  }

  const occurrence = runningOccurrence(state, now, around);
  if (occurrence && !overridden) {
    if (state.engagedKind === "break") await deps.releaseLock();
    state.engagedKind = "prayer";
    holdPrayer(state, occurrence);
    lockTimeUp(state, occurrence.end, now, mono);
    closeToast(state, deps);
    try {
      await deps.engageLock(prayerPayload(occurrence, settings));
    } catch (failure) {
      // Leave nothing engaged so the next step tries again; say so once per occurrence.
      state.engagedKind = null;
      holdPrayer(state, undefined);
      const key = occurrenceKey(occurrence);
      if (state.failedPrayerKey !== key) {
        state.failedPrayerKey = key;
        void deps.writeLog("error", "prayer lock failed: " + errorText(failure));
      }
    }
    resetWork(state, deps, now);
    return;
  }

  const bs = state.breakState;
  if (state.engagedKind === null) {
    const next = around.find((o) => o.start > now);
    if (next && next.start - now <= prepareLeadMs && next.start >= settings.overrideUntil) {
      const key = "prayer|" + next.start + "|" + next.prayer.id + "|" + next.prayer.name;
      prepareAhead(state, deps, key, prayerPayload(next, settings));
    }
  }
  if (state.engagedKind === "break") {
    if (lockTimeUp(state, state.breakEndsAt, now, mono)) {
      state.engagedKind = null;
      forgetLockDeadline(state);
      await deps.releaseLock();
      bs.workedMs = 0;
      bs.postpones = 0;
      bs.lastBreakAt = now;
      state.workedDisplay = 0;
      saveWorkingBreakState(state, deps, now);
    }
    return;
  }

  const rule = settings.breakRule;
  if (!rule.enabled || !inRuleWindow(now, rule)) {
    if (state.toastShown) closeToast(state, deps);
    return;
  }

  const threshold = Math.max(1, rule.idleResetMin) * 60000;
  const idle = await idleNow(state, deps, threshold, now, mono);
  if (idle >= 0 && idle * 1000 >= threshold) {
    resetWork(state, deps, now);
    if (state.toastShown) closeToast(state, deps);
    return;
  }

  bs.workedMs += Math.min(elapsed, maxStepWorkMs);
  state.workedDisplay = bs.workedMs;
  deps.onPublish?.(state);
  if (now - state.lastBreakStateSave > breakStateSaveGapMs) saveWorkingBreakState(state, deps, now);

  const remaining = workTargetMs(rule, bs.postpones) - bs.workedMs;
  if (remaining <= 0) {
    state.engagedKind = "break";
    state.breakEndsAt = now + breakLengthMs(settings);
    lockTimeUp(state, state.breakEndsAt, now, mono);
    closeToast(state, deps);
    const payload = breakPayload(settings, bs, now, state.breakEndsAt);
    let windows: number;
    try {
      windows = await deps.engageLock(payload);
    } catch {
      state.engagedKind = null;
      return;
    }
    await deps.writeLog(
      "info",
      "break lock engaged: " + windows + " window(s), worked " + payload.workedMin + "m",
    );
    if (windows === 0) state.engagedKind = null;
    return;
  }

  if (remaining <= prepareLeadMs) {
    // The break as it will be engaged when the rest of the stretch has been worked.
    const startsAt = now + remaining;
    const due = { ...bs, workedMs: bs.workedMs + remaining };
    const payload = breakPayload(settings, due, startsAt, startsAt + breakLengthMs(settings));
    prepareAhead(state, deps, "break|" + bs.lastBreakAt + "|" + bs.postpones, payload);
  }

  if (rule.warnSec > 0) {
    const lead = rule.warnSec * 1000;
    if (!state.toastShown && remaining <= lead) {
      state.toastShown = true;
      await deps.showToast(now + remaining);
    } else if (state.toastShown && remaining > lead) {
      closeToast(state, deps);
    }
  }
}
