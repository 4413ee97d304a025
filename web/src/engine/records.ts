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

export const defaultBreakRule: Readonly<BreakRule> = Object.freeze({
  enabled: true,
  workMin: 60,
  breakMin: 5,
  idleResetMin: 5,
  warnSec: 60,
  postponeMin: 5,
  postponeMax: 0,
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
  verseRotateSec: 18,
  emergencyHoldMs: 10000,
  overrideUntil: 0,
  emergencyLog: Object.freeze([]) as unknown as EmergencyEntry[],
  warnBeforeMin: 3,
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
    duration: 20,
    enabled: true,
    days: [],
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Makes a loaded value usable: defaults under the stored keys, unknown keys kept. */
export function normalizeSettings(value: unknown): Settings {
  const base = defaultSettingsCopy();
  if (!isObject(value)) return base;
  const merged = { ...base, ...deepCopy(value) } as Settings;
  merged.prayers =
    Array.isArray(value.prayers) && value.prayers.length > 0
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
  return merged;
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

/** The range a stored number may take: the settings screen's bounds for its field. */
export interface NumberBound {
  min: number;
  max: number;
}

export const settingBounds = {
  duration: { min: 1, max: 240 },
  verseRotateSec: { min: 5, max: 120 },
  emergencyHoldMs: { min: 3000, max: 60000 },
  warnBeforeMin: { min: 0, max: 30 },
  workMin: { min: 5, max: 480 },
  breakMin: { min: 1, max: 120 },
  idleResetMin: { min: 1, max: 60 },
  warnSec: { min: 0, max: 600 },
  postponeMax: { min: 0, max: 5 },
  postponeMin: { min: 1, max: 30 },
} as const satisfies Record<string, NumberBound>;

/** The longest any lock runs: a prayer's longest duration. An override never reaches further. */
export const lockMaxMs = settingBounds.duration.max * 60000;

function bounded(value: unknown, bound: NumberBound, fallback: number): number {
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(bound.max, Math.max(bound.min, n));
}

/**
 * The settings as the engine acts on them: every number inside its field's range (a value
 * that is no number takes the field's default, a duration its one-minute floor) and no
 * override that ends later than the longest lock from `now`, so no stored value can lock the
 * screens for ages or keep the prayers off for ever. The stored record is left as it is.
 */
export function boundSettings(settings: Settings, now: number): Settings {
  const rule = settings.breakRule;
  const b = settingBounds;
  const d = defaultBreakRule;
  const override = Number(settings.overrideUntil);
  return {
    ...settings,
    prayers: settings.prayers.map((p) => ({
      ...p,
      duration: bounded(p.duration, b.duration, b.duration.min),
    })),
    verseRotateSec: bounded(
      settings.verseRotateSec,
      b.verseRotateSec,
      defaultSettings.verseRotateSec,
    ),
    emergencyHoldMs: bounded(
      settings.emergencyHoldMs,
      b.emergencyHoldMs,
      defaultSettings.emergencyHoldMs,
    ),
    warnBeforeMin: bounded(settings.warnBeforeMin, b.warnBeforeMin, defaultSettings.warnBeforeMin),
    // An override is written to end with the lock it escapes, so one ending further off
    // than the longest lock was never ours: it counts as none.
    overrideUntil: Number.isFinite(override) && override <= now + lockMaxMs ? override : 0,
    breakRule: {
      ...rule,
      workMin: bounded(rule.workMin, b.workMin, d.workMin),
      breakMin: bounded(rule.breakMin, b.breakMin, d.breakMin),
      idleResetMin: bounded(rule.idleResetMin, b.idleResetMin, d.idleResetMin),
      warnSec: bounded(rule.warnSec, b.warnSec, d.warnSec),
      postponeMax: bounded(rule.postponeMax, b.postponeMax, d.postponeMax),
      postponeMin: bounded(rule.postponeMin, b.postponeMin, d.postponeMin),
    },
  };
}
