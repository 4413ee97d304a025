// The schedule's records: what the user configures, what the engine carries between steps and
// across restarts, and the emergency log. Plain JSON objects; the fields are in record order.

export interface PrayerEntry {
  id: string;
  name: string;
  /** Local start time, "H:MM" or "HH:MM", 24-hour clock. */
  time: string;
  /** Lock length in minutes; the engine uses at least 1. */
  duration: number;
  enabled: boolean;
  /** Weekdays 0 (Sunday) to 6; empty = every day. */
  days: number[];
}

export interface BreakRule {
  enabled: boolean;
  workMin: number;
  breakMin: number;
  idleResetMin: number;
  warnSec: number;
  postponeMin: number;
  postponeMax: number;
  fromTime: string;
  toTime: string;
  days: number[];
}

export interface EmergencyEntry {
  /** When the decision step took the hand-off, ms since the epoch. */
  at: number;
  prayer: string;
}

export interface Settings {
  prayers: PrayerEntry[];
  autostart: boolean;
  verseRotateSec: number;
  emergencyHoldMs: number;
  overrideUntil: number;
  emergencyLog: EmergencyEntry[];
  warnBeforeMin: number;
  breakRule: BreakRule;
  /** Keys written by other versions ride along unchanged. */
  [unknownKey: string]: unknown;
}

export interface BreakState {
  workedMs: number;
  postpones: number;
  lastBreakAt: number;
}

/** A number the user sets: its editor's limits and spinner step, and its default. */
export interface NumberBound {
  min: number;
  max: number;
  step: number;
  default: number;
}

/**
 * Every number the user sets, in the record's own unit. The editors offer these limits and
 * store only values inside them, a loaded record is brought inside them, and the engine acts on
 * nothing outside them, so what is stored, shown and done is one value. A stored value that is
 * no number takes the default.
 */
export const numberBounds = {
  duration: { min: 1, max: 240, step: 1, default: 20 },
  verseRotateSec: { min: 5, max: 120, step: 1, default: 18 },
  emergencyHoldMs: { min: 3000, max: 60000, step: 1000, default: 10000 },
  warnBeforeMin: { min: 0, max: 30, step: 1, default: 3 },
  workMin: { min: 5, max: 480, step: 1, default: 60 },
  breakMin: { min: 1, max: 120, step: 1, default: 5 },
  idleResetMin: { min: 1, max: 60, step: 1, default: 5 },
  warnSec: { min: 0, max: 600, step: 1, default: 60 },
  postponeMax: { min: 0, max: 5, step: 1, default: 0 },
  postponeMin: { min: 1, max: 30, step: 1, default: 5 },
} as const satisfies Record<string, NumberBound>;

const b = numberBounds;

export const defaultBreakRule: Readonly<BreakRule> = Object.freeze({
  enabled: true,
  workMin: b.workMin.default,
  breakMin: b.breakMin.default,
  idleResetMin: b.idleResetMin.default,
  warnSec: b.warnSec.default,
  postponeMin: b.postponeMin.default,
  postponeMax: b.postponeMax.default,
  fromTime: "00:00",
  toTime: "00:00",
  days: Object.freeze([]) as unknown as number[],
});

const defaultPrayers: readonly Readonly<PrayerEntry>[] = Object.freeze(
  (
    [
      ["fajr", "ফজর", "05:00", 25],
      ["dhuhr", "যোহর", "13:15", 25],
      ["asr", "আসর", "16:30", 20],
      ["maghrib", "মাগরিব", "18:15", 20],
      ["isha", "এশা", "19:45", 30],
    ] as const
  ).map(([id, name, time, duration]) =>
    Object.freeze({
      id,
      name,
      time,
      duration,
      enabled: true,
      days: Object.freeze([]) as unknown as number[],
    }),
  ),
);

export const defaultSettings: Readonly<Settings> = Object.freeze({
  prayers: defaultPrayers as unknown as PrayerEntry[],
  autostart: true,
  verseRotateSec: b.verseRotateSec.default,
  emergencyHoldMs: b.emergencyHoldMs.default,
  overrideUntil: 0,
  emergencyLog: Object.freeze([]) as unknown as EmergencyEntry[],
  warnBeforeMin: b.warnBeforeMin.default,
  breakRule: defaultBreakRule as BreakRule,
});

export const defaultBreakState: Readonly<BreakState> = Object.freeze({
  workedMs: 0,
  postpones: 0,
  lastBreakAt: 0,
});

/** The most entries the emergency log keeps when one is added. */
export const emergencyLogMax = 30;

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function defaultSettingsCopy(): Settings {
  return deepCopy(defaultSettings) as Settings;
}

export function newPrayer(now: number = Date.now()): PrayerEntry {
  return {
    id: "p" + Math.floor(now).toString(36),
    name: "নতুন ওয়াক্ত",
    time: "12:00",
    duration: b.duration.default,
    enabled: true,
    days: [],
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Makes a loaded value usable: defaults under the stored keys, unknown keys kept, every number
 * inside its bounds. A stored prayer list is kept even when empty: the user emptied it.
 */
export function normalizeSettings(value: unknown): Settings {
  const base = defaultSettingsCopy();
  if (!isObject(value)) return base;
  const merged = { ...base, ...deepCopy(value) } as Settings;
  merged.prayers = Array.isArray(value.prayers)
    ? (deepCopy(value.prayers) as PrayerEntry[])
    : base.prayers;
  merged.emergencyLog = Array.isArray(value.emergencyLog)
    ? (deepCopy(value.emergencyLog) as EmergencyEntry[])
    : [];
  const storedRule = value.breakRule;
  merged.breakRule = {
    ...deepCopy(defaultBreakRule as BreakRule),
    ...(isObject(storedRule) ? deepCopy(storedRule) : {}),
  };
  const override = Number(merged.overrideUntil);
  merged.overrideUntil = Number.isFinite(override) ? override : 0;
  return boundNumbers(merged);
}

function finiteOrZero(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** Only the three known fields survive; non-numbers give 0, negative counts rise to 0. */
export function normalizeBreakState(value: unknown): BreakState {
  if (!isObject(value)) return { ...defaultBreakState };
  return {
    workedMs: Math.max(0, finiteOrZero(value.workedMs)),
    postpones: Math.max(0, finiteOrZero(value.postpones)),
    lastBreakAt: finiteOrZero(value.lastBreakAt),
  };
}

/** The longest any lock runs: a prayer's longest duration. An override never reaches further. */
export const lockMaxMs = numberBounds.duration.max * 60000;

/** The value inside the bounds: a number (or numeric text) clamped, anything else the default. */
export function boundNumber(value: unknown, bound: NumberBound): number {
  const n =
    typeof value === "number"
      ? value
      : typeof value === "string" && value.trim() !== ""
        ? Number(value)
        : NaN;
  if (!Number.isFinite(n)) return bound.default;
  return Math.min(bound.max, Math.max(bound.min, n));
}

/** Every number of the settings inside its bounds; the record's other fields as they are. */
export function boundNumbers(settings: Settings): Settings {
  const rule = settings.breakRule;
  return {
    ...settings,
    prayers: settings.prayers.map((p) =>
      isObject(p) ? { ...p, duration: boundNumber(p.duration, b.duration) } : p,
    ),
    verseRotateSec: boundNumber(settings.verseRotateSec, b.verseRotateSec),
    emergencyHoldMs: boundNumber(settings.emergencyHoldMs, b.emergencyHoldMs),
    warnBeforeMin: boundNumber(settings.warnBeforeMin, b.warnBeforeMin),
    breakRule: {
      ...rule,
      workMin: boundNumber(rule.workMin, b.workMin),
      breakMin: boundNumber(rule.breakMin, b.breakMin),
      idleResetMin: boundNumber(rule.idleResetMin, b.idleResetMin),
      warnSec: boundNumber(rule.warnSec, b.warnSec),
      postponeMax: boundNumber(rule.postponeMax, b.postponeMax),
      postponeMin: boundNumber(rule.postponeMin, b.postponeMin),
    },
  };
}

/**
 * The override in force at `now`, or 0. An override is written to end with the lock it escapes,
 * so one ending further off than the longest lock from now was never ours: it counts as none.
 */
export function overrideInForce(settings: Settings, now: number): number {
  const until = Number(settings.overrideUntil);
  return Number.isFinite(until) && now < until && until <= now + lockMaxMs ? until : 0;
}

/**
 * The settings as the engine acts on them at `now`: every number inside its bounds and only an
 * override in force. The stored record is left as it is.
 */
export function boundSettings(settings: Settings, now: number): Settings {
  return { ...boundNumbers(settings), overrideUntil: overrideInForce(settings, now) };
}
