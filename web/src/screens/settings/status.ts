// The two read-only displays of the settings screen, recomputed on every render: the status
// pill of the top bar and the break meter of the break-rule card.
import { lockableOccurrence } from "../../engine/decision";
import { overrideInForce, type BreakRule, type Settings } from "../../engine/records";
import {
  inRuleWindow,
  nextOccurrence,
  occurrencesAround,
  workTargetMs,
} from "../../engine/occurrences";
import { formatClock12, formatCountdown, toBengaliDigits } from "../../format";
import type { AndroidStatus } from "./mobile/android";

export interface PillView {
  text: string;
  warn: boolean;
}

/** What the engine does now: only the override it honours, only the occurrence it would lock. */
export function desktopPill(now: number, settings: Settings, firstStartAt = 0): PillView {
  const override = overrideInForce(settings, now);
  if (override) {
    return { text: "জরুরি বিরতি — বাকি " + formatCountdown(override - now), warn: true };
  }
  const active = lockableOccurrence(now, occurrencesAround(now, settings.prayers), firstStartAt);
  if (active) {
    return {
      text: active.prayer.name + " চলছে — বাকি " + formatCountdown(active.end - now),
      warn: false,
    };
  }
  const next = nextOccurrence(now, settings.prayers);
  if (next) {
    const lead = next.start - now;
    return {
      text: "পরবর্তী " + next.prayer.name + " — " + formatCountdown(lead) + " পরে",
      warn: settings.warnBeforeMin > 0 && lead <= settings.warnBeforeMin * 60000,
    };
  }
  return { text: noPrayerText, warn: false };
}

const noPrayerText = "কোনো ওয়াক্ত নির্ধারিত নেই";

export function mobilePill(now: number, status: AndroidStatus | null): PillView {
  if (!status) return { text: "অবস্থা দেখা হচ্ছে…", warn: false };
  if (!status.canOverlay) return { text: "অনুমতি বাকি — লক কাজ করবে না", warn: true };
  if (status.activeEndsAt > 0) {
    return {
      text: status.activeName + " চলছে — বাকি " + formatCountdown(status.activeEndsAt - now),
      warn: false,
    };
  }
  if (status.nextStartsAt > 0) {
    return {
      text:
        "পরবর্তী " + status.nextName + " — " + formatCountdown(status.nextStartsAt - now) + " পরে",
      warn: false,
    };
  }
  return { text: noPrayerText, warn: false };
}

export interface MeterView {
  /** The rule runs now; the meter is dimmed otherwise. */
  on: boolean;
  title: string;
  line: string;
  /** Filled share of the bar, 0 to 100. */
  fill: number;
}

export function breakMeter(
  now: number,
  rule: BreakRule,
  workedMs: number,
  postpones: number,
): MeterView {
  const target = workTargetMs(rule, postpones);
  const remaining = Math.max(0, target - workedMs);
  const fill = Math.min(100, (workedMs / Math.max(1, target)) * 100);
  if (!rule.enabled) {
    return {
      on: false,
      fill,
      title: "নিয়ম বন্ধ আছে",
      line: "চালু করলে একটানা কাজের পর পর্দা নিজেই বিরতি দেবে",
    };
  }
  if (!inRuleWindow(now, rule)) {
    return {
      on: false,
      fill,
      title: "এখন নিয়মের সময়সীমার বাইরে",
      line: formatClock12(rule.fromTime) + " থেকে " + formatClock12(rule.toTime) + " পর্যন্ত চলবে",
    };
  }
  let line =
    formatCountdown(remaining) + " পরে বিরতি · " + toBengaliDigits(rule.breakMin) + " মিনিট";
  if (postpones > 0) line += " · " + toBengaliDigits(postpones) + "বার পেছানো";
  return {
    on: true,
    fill,
    title: "একটানা কাজ " + toBengaliDigits(Math.floor(workedMs / 60000)) + " মিনিট",
    line,
  };
}
