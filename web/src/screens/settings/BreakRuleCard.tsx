import { numberBounds, type BreakRule } from "../../engine/records";
import { ClockIcon, CupIcon, EyeIcon, InfoIcon, WarningIcon } from "../../ui/icons";
import { DayChips, Field, NumberField, PressBlock, Switch, useClockField } from "./controls";
import { daysOf, toggleDays } from "./days";
import { useNoIdleSource } from "./idleSource";
import { fromField } from "./numbers";
import type { MeterView } from "./status";

interface NumberRow {
  id: string;
  key: "workMin" | "breakMin" | "idleResetMin" | "warnSec" | "postponeMax" | "postponeMin";
  caption: string;
  unit: string;
  hint: string;
  hintTitle: string;
}

const numberRows: readonly NumberRow[] = [
  {
    id: "bw",
    key: "workMin",
    caption: "একটানা কত সময় কাজের পর",
    unit: "মিনিট",
    hint: "এতক্ষণ কাজ হলেই বিরতি",
    hintTitle: "এতক্ষণ একটানা কাজ হলেই বিরতি নেমে আসবে",
  },
  {
    id: "bd",
    key: "breakMin",
    caption: "বিরতি কতক্ষণের",
    unit: "মিনিট",
    hint: "এই সময় পর্দা বন্ধ থাকবে",
    hintTitle: "এই সময় পর্দা বন্ধ থাকবে, তারপর নিজেই খুলে যাবে",
  },
  {
    id: "bi",
    key: "idleResetMin",
    caption: "কম্পিউটার ছেড়ে থাকলে",
    unit: "মিনিট",
    hint: "এতক্ষণ না চললে ঘড়ি শূন্য",
    hintTitle: "এতক্ষণ কি-বোর্ড/মাউস না চললে বিরতি হয়েছে ধরে হিসাব শুরু হবে",
  },
  {
    id: "bwarn",
    key: "warnSec",
    caption: "আগাম সতর্কতা",
    unit: "সেকেন্ড",
    hint: "কত আগে সংকেত (০ = বন্ধ)",
    hintTitle: "কত আগে কোণায় ছোট সংকেত দেখাবে (০ = বন্ধ)",
  },
  {
    id: "bpc",
    key: "postponeMax",
    caption: "সর্বোচ্চ কতবার পেছানো যাবে",
    unit: "বার",
    hint: "০ = পেছানোর পথ নেই",
    hintTitle: "০ = পেছানোর পথ নেই; বাড়ালে জরুরি সময়ে পেছানো যাবে",
  },
  {
    id: "bpm",
    key: "postponeMin",
    caption: "পেছালে কতক্ষণ পিছাবে",
    unit: "মিনিট",
    hint: "ঘড়ি মুছে যায় না, লক্ষ্য পিছোয়",
    hintTitle: "কাজের ঘড়ি মুছে যায় না, শুধু লক্ষ্যটা পিছিয়ে যায়",
  },
];

export function BreakMeter({ view }: { view: MeterView }) {
  return (
    <div className={view.on ? "bmeter" : "bmeter off"}>
      <div className="bm-ic">
        <ClockIcon />
      </div>
      <div className="bm-txt">
        <b>{view.title}</b>
        <i>{view.line}</i>
      </div>
      <div className="bm-bar">
        <i style={{ width: view.fill + "%" }} />
      </div>
    </div>
  );
}

export function BreakRuleCard(props: {
  rule: BreakRule;
  meter: MeterView;
  updateRule: (patch: Partial<BreakRule>) => void;
  onPreview: () => void;
  onBreakNow: () => void;
}) {
  const { rule, updateRule } = props;
  const days = daysOf(rule.days);
  const unreadable = "সময় পড়া যায়নি — নিয়ম সারাদিন চলবে";
  const from = useClockField(rule.fromTime, (t) => updateRule({ fromTime: t }), unreadable);
  const to = useClockField(rule.toTime, (t) => updateRule({ toTime: t }), unreadable);
  const windowProblem = from.problem || to.problem;
  const noIdleSource = useNoIdleSource();
  return (
    <section className="card">
      <div className="chead">
        <h2>একটানা কাজের বিরতি</h2>
        <span className="sub">নির্দিষ্ট সময় পরপর পর্দা নিজেই বন্ধ হয়ে বিশ্রাম দেবে</span>
        <span className="spacer" />
        <PressBlock className="gbtn hbtn" label="পরীক্ষা" onPress={props.onPreview}>
          <EyeIcon /> <span className="lbl">পরীক্ষা</span>
        </PressBlock>
        <PressBlock className="gbtn ok hbtn" label="এখনই বিরতি" onPress={props.onBreakNow}>
          <CupIcon /> <span className="lbl">এখনই বিরতি</span>
        </PressBlock>
        <Switch
          on={rule.enabled}
          label={rule.enabled ? "নিয়ম বন্ধ করুন" : "নিয়ম চালু করুন"}
          onToggle={() => updateRule({ enabled: !rule.enabled })}
        />
      </div>
      <BreakMeter view={props.meter} />
      <div className="opts">
        {numberRows.map((row) => (
          <Field
            key={row.id}
            htmlFor={row.id}
            caption={row.caption}
            hint={row.hint}
            hintTitle={row.hintTitle}
          >
            <NumberField
              id={row.id}
              value={rule[row.key]}
              bound={numberBounds[row.key]}
              onValue={(raw) => updateRule({ [row.key]: fromField(numberBounds[row.key], raw) })}
            />
            <span className="u">{row.unit}</span>
          </Field>
        ))}
        <Field
          htmlFor="bfrom"
          caption="নিয়ম চলবে"
          hint={windowProblem || "দুটো এক রাখলে সারাদিন"}
          hintTitle={windowProblem || "দুটো সময় এক রাখলে সারাদিন চলবে"}
          bad={windowProblem !== ""}
        >
          <input
            id="bfrom"
            type="time"
            className={from.className}
            aria-invalid={from.problem !== ""}
            value={from.value}
            onChange={from.onChange}
          />
          <span className="u">—</span>
          <input
            id="bto"
            type="time"
            aria-label="পর্যন্ত"
            className={to.className}
            aria-invalid={to.problem !== ""}
            value={to.value}
            onChange={to.onChange}
          />
        </Field>
        <Field caption="কোন দিনগুলোতে" hint="সবগুলো বেছে নিলে = প্রতিদিন">
          <DayChips days={days} onToggle={(day) => updateRule({ days: toggleDays(days, day) })} />
        </Field>
      </div>
      <div className="note">
        <InfoIcon />
        <span>
          কাজের ঘড়ি চলে কেবল কি-বোর্ড/মাউস চললে — উঠে গেলে সেটাই বিরতি, ফিরে এসে শূন্য থেকে শুরু। নামাজের
          লক চললে আলাদা বিরতি আসে না, ওটাই বিশ্রাম।
        </span>
      </div>
      {noIdleSource && (
        <div className="note" role="status">
          <WarningIcon />
          <span>এই ডেস্কটপ কি-বোর্ড/মাউস চলার খবর দেয় না, তাই পুরো সময়টাই কাজ হিসেবে গোনা হবে।</span>
        </div>
      )}
    </section>
  );
}
