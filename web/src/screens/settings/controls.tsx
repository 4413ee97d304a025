// Small controls the settings cards share: button-like blocks, switches, weekday chips,
// number fields and the caption/control/hint field frame.
import { useState, type KeyboardEvent, type ReactNode } from "react";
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
 * A number field that stores the converted value on every change. While it has the focus it
 * keeps showing what is typed, so a lower bound does not jump into the middle of typing.
 */
export function NumberField(props: {
  id?: string;
  value: number;
  min: number;
  max: number;
  label?: string;
  onValue: (raw: string) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      id={props.id}
      type="number"
      inputMode="decimal"
      min={props.min}
      max={props.max}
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

export function Field(props: {
  htmlFor?: string;
  caption: string;
  hint: string;
  hintTitle?: string;
  children: ReactNode;
}) {
  return (
    <div className="fld">
      <label htmlFor={props.htmlFor}>{props.caption}</label>
      <div className="ctl">{props.children}</div>
      <div className="hint" title={props.hintTitle}>
        {props.hint}
      </div>
    </div>
  );
}
