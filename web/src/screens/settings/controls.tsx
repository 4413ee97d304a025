// Small controls the settings cards share: button-like blocks, switches, weekday chips,
// number fields and the caption/control/hint field frame.
import { useState, type ChangeEvent, type KeyboardEvent, type ReactNode } from "react";
import { parseHM } from "../../engine/occurrences";
import type { NumberBound } from "../../engine/records";
import { formatClock12 } from "../../format";
import { daysActive, dayNames } from "./days";

/** Enter and Space act like a click on a block that has the role of a button. */
export function activateOnKey(action: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      action();
    }
  };
}

export function PressBlock(props: {
  className?: string;
  onPress: () => void;
  title?: string;
  label?: string;
  children: ReactNode;
}) {
  return (
    <div
      className={props.className ?? "gbtn"}
      role="button"
      tabIndex={0}
      title={props.title}
      aria-label={props.label}
      onClick={props.onPress}
      onKeyDown={activateOnKey(props.onPress)}
    >
      {props.children}
    </div>
  );
}

export function Switch(props: { on: boolean; label: string; onToggle: () => void; id?: string }) {
  return (
    <button
      type="button"
      id={props.id}
      className={props.on ? "sw on" : "sw"}
      aria-pressed={props.on}
      aria-label={props.label}
      onClick={props.onToggle}
    />
  );
}

export function DayChips(props: { days: readonly number[]; onToggle: (day: number) => void }) {
  return (
    <div className="days">
      {dayNames.map((name, day) => (
        <button
          type="button"
          key={day}
          className={daysActive(props.days, day) ? "chip" : "chip off"}
          aria-pressed={daysActive(props.days, day)}
          title={name + "বার"}
          onClick={() => props.onToggle(day)}
        >
          {name}
        </button>
      ))}
    </div>
  );
}

/**
 * A number field that stores the bounded value on every change. While it has the focus it
 * keeps showing what is typed, so a bound does not jump into the middle of typing; when it
 * loses the focus it shows what was stored.
 */
export function NumberField(props: {
  id?: string;
  value: number;
  bound: NumberBound;
  label?: string;
  onValue: (raw: string) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      id={props.id}
      type="number"
      inputMode="decimal"
      min={props.bound.min}
      max={props.bound.max}
      step={props.bound.step}
      aria-label={props.label}
      value={draft ?? String(props.value)}
      onFocus={(e) => setDraft(e.currentTarget.value)}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        if (draft !== null) setDraft(e.currentTarget.value);
        props.onValue(e.currentTarget.value);
      }}
    />
  );
}

/** Ends typing in the focused field, so that it shows the value about to be saved. */
export function settleFocusedField(): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLInputElement) focused.blur();
}

/** A stored clock time as a time field shows it ("5:00" as "05:00"); "" when it does not parse. */
export function clockFieldValue(time: unknown): string {
  const hm = typeof time === "string" ? parseHM(time) : undefined;
  return hm ? String(hm.hour).padStart(2, "0") + ":" + String(hm.minute).padStart(2, "0") : "";
}

export interface ClockField {
  value: string;
  onChange: (e: ChangeEvent<HTMLInputElement>) => void;
  /** Why the field is marked invalid; empty while it holds a valid time. */
  problem: string;
  /** Class of the field: "bad" while marked, "bad unread" for a stored time that does not parse. */
  className: string | undefined;
}

/**
 * A time field's state. Only a complete time reaches `store`: an emptied or partial field is
 * marked and keeps showing what is typed, while the last valid time stays stored and in force.
 * `unreadable` says what a stored time that does not parse means.
 */
export function useClockField(
  time: unknown,
  store: (time: string) => void,
  unreadable: string,
): ClockField {
  const [draft, setDraft] = useState<string | null>(null);
  const stored = clockFieldValue(time);
  let problem = "";
  if (draft !== null)
    problem = stored ? "সময় অসম্পূর্ণ — আগের " + formatClock12(stored) + " চালু আছে" : "সময় অসম্পূর্ণ";
  else if (!stored) problem = unreadable;
  return {
    value: draft ?? stored,
    problem,
    className: draft === null && !stored ? "bad unread" : problem ? "bad" : undefined,
    onChange: (e) => {
      const typed = e.currentTarget.value;
      if (parseHM(typed)) {
        setDraft(null);
        store(typed);
      } else {
        setDraft(typed);
      }
    },
  };
}

export function Field(props: {
  htmlFor?: string;
  caption: string;
  hint: string;
  hintTitle?: string;
  /** The hint says what is wrong with the field. */
  bad?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="fld">
      <label htmlFor={props.htmlFor}>{props.caption}</label>
      <div className="ctl">{props.children}</div>
      <div className={props.bad ? "hint bad" : "hint"} title={props.hintTitle}>
        {props.hint}
      </div>
    </div>
  );
}
