import { numberBounds, type Settings } from "../../engine/records";
import { formatClock12 } from "../../format";
import { InfoIcon } from "../../ui/icons";
import { Field, NumberField, Switch } from "./controls";
import { fromField, holdFieldBound, holdFieldValue, holdMsFromField } from "./numbers";

/** The tray item that really ends the program, quoted in the note. */
const trayQuitLabel = "অ্যাপ বন্ধ করুন";

export function clockNow(now: number): string {
  const d = new Date(now);
  return formatClock12(d.getHours() + ":" + String(d.getMinutes()).padStart(2, "0"));
}

export function behaviourNote(android: boolean, shell: boolean): string {
  const base = android
    ? "অ্যাপ বন্ধ থাকলেও ওয়াক্ত এলে পর্দা লক হবে — সময়ের হিসাব ফোনের নিজস্ব অ্যালার্মে চলে, অ্যাপের ভেতরে নয়। ফোন রিস্টার্ট করলেও ঠিক থাকবে।"
    : "সেটিংস উইন্ডো বন্ধ করলে অ্যাপ বন্ধ হয় না — ট্রে আইকনে চলতে থাকে, তাই ওয়াক্ত এলেই পর্দা লক হবে। পুরোপুরি বন্ধ করতে ট্রে আইকনে ডান-ক্লিক করে " +
      '"' +
      trayQuitLabel +
      '"' +
      " দিন।";
  return shell ? base : base + " (এখন ব্রাউজার প্রিভিউ চলছে — আসল লক শুধু অ্যাপে কাজ করবে।)";
}

export function BehaviourCard(props: {
  settings: Settings;
  now: number;
  android: boolean;
  shell: boolean;
  updateSettings: (patch: Partial<Settings>) => void;
}) {
  const { settings: s, updateSettings } = props;
  return (
    <section className="card">
      <div className="chead">
        <h2>আচরণ</h2>
        <span className="spacer" />
        <span className="sub">আজকের সময় {clockNow(props.now)}</span>
      </div>
      <div className="opts">
        <Field
          htmlFor="rot"
          caption="আয়াত বদলের বিরতি"
          hint="কতক্ষণ পর্দায় থাকবে"
          hintTitle="প্রতিটি আয়াত কতক্ষণ পর্দায় থাকবে"
        >
          <NumberField
            id="rot"
            value={s.verseRotateSec}
            bound={numberBounds.verseRotateSec}
            onValue={(raw) =>
              updateSettings({ verseRotateSec: fromField(numberBounds.verseRotateSec, raw) })
            }
          />
          <span className="u">সেকেন্ড</span>
        </Field>
        <Field
          htmlFor="hold"
          caption="জরুরি খোলার জন্য চাপ"
          hint="এত সময় ধরলে পর্দা খুলবে"
          hintTitle="এত সময় চেপে ধরলে তবেই পর্দা খুলবে"
        >
          <NumberField
            id="hold"
            value={holdFieldValue(s.emergencyHoldMs)}
            bound={holdFieldBound}
            onValue={(raw) => updateSettings({ emergencyHoldMs: holdMsFromField(raw) })}
          />
          <span className="u">সেকেন্ড</span>
        </Field>
        <Field
          htmlFor="warn"
          caption="আগাম সতর্কতা"
          hint="কত আগে সংকেত (০ = বন্ধ)"
          hintTitle="লক শুরুর কত আগে সংকেত দেখাবে (০ = বন্ধ)"
        >
          <NumberField
            id="warn"
            value={s.warnBeforeMin}
            bound={numberBounds.warnBeforeMin}
            onValue={(raw) =>
              updateSettings({ warnBeforeMin: fromField(numberBounds.warnBeforeMin, raw) })
            }
          />
          <span className="u">মিনিট</span>
        </Field>
        {!props.android && (
          <Field
            htmlFor="auto"
            caption="কম্পিউটার চালু হলেই অ্যাপ চালু"
            hint="বন্ধ থাকলে লক কাজ করবে না"
            hintTitle="না হলে অ্যাপ বন্ধ থাকলে লক কাজ করবে না"
          >
            <Switch
              id="auto"
              on={s.autostart}
              label="কম্পিউটার চালু হলেই অ্যাপ চালু"
              onToggle={() => updateSettings({ autostart: !s.autostart })}
            />
            <span className="swtxt">{s.autostart ? "চালু আছে" : "বন্ধ আছে"}</span>
          </Field>
        )}
      </div>
      <div className="note">
        <InfoIcon />
        <span>{behaviourNote(props.android, props.shell)}</span>
      </div>
    </section>
  );
}
