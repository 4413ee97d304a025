import { newPrayer, numberBounds, type PrayerEntry } from "../../engine/records";
import { InfoIcon, PlusIcon, TrashIcon, WarningIcon } from "../../ui/icons";
import { DayChips, NumberField, PressBlock, Switch, useClockField } from "./controls";
import { daysOf, toggleDays } from "./days";
import { fromField } from "./numbers";

/** Ids are not checked for uniqueness, so a repeated id gets its rank among its twins. */
function rowKey(prayers: readonly PrayerEntry[], index: number): string {
  const id = prayers[index].id;
  let rank = 0;
  for (let i = 0; i < index; i++) if (prayers[i].id === id) rank++;
  return id + "#" + rank;
}

export function PrayersCard(props: {
  prayers: PrayerEntry[];
  setPrayers: (prayers: PrayerEntry[]) => void;
  updatePrayer: (id: string, patch: Partial<PrayerEntry>) => void;
}) {
  const { prayers, setPrayers, updatePrayer } = props;
  return (
    <section className="card">
      <div className="chead">
        <h2>নামাজের ওয়াক্ত</h2>
        <span className="sub">সময় ও কতক্ষণ পর্দা বন্ধ থাকবে — নিজে ঠিক করুন</span>
        <span className="spacer" />
        <PressBlock onPress={() => setPrayers([...prayers, newPrayer()])}>
          <PlusIcon /> ওয়াক্ত যোগ
        </PressBlock>
      </div>
      <div className="rows">
        <div className="rhead">
          <span>নাম</span>
          <span>শুরুর সময়</span>
          <span>স্থায়ী</span>
          <span>দিন</span>
          <span>চালু</span>
          <span />
        </div>
        {prayers.map((p, i) => (
          <PrayerRow
            key={rowKey(prayers, i)}
            prayer={p}
            update={(patch) => updatePrayer(p.id, patch)}
            remove={() => setPrayers(prayers.filter((q) => q.id !== p.id))}
          />
        ))}
      </div>
      {prayers.length === 0 && (
        <div className="note">
          <InfoIcon />
          <span>কোনো ওয়াক্ত নেই — কোনো নামাজে পর্দা লক হবে না। ওয়াক্ত যোগ করে সময় দিন।</span>
        </div>
      )}
    </section>
  );
}

function PrayerRow(props: {
  prayer: PrayerEntry;
  update: (patch: Partial<PrayerEntry>) => void;
  remove: () => void;
}) {
  const { prayer: p, update } = props;
  const time = useClockField(
    p.time,
    (t) => update({ time: t }),
    "সময় পড়া যায়নি — এই ওয়াক্তে লক হবে না",
  );
  return (
    <div className={p.enabled ? "prow" : "prow off"}>
      <input
        className="pname"
        type="text"
        value={p.name}
        placeholder="ওয়াক্তের নাম"
        aria-label="নাম"
        onChange={(e) => update({ name: e.currentTarget.value })}
      />
      <input
        className={time.className ? "ptime " + time.className : "ptime"}
        type="time"
        value={time.value}
        aria-label="শুরুর সময়"
        aria-invalid={time.problem !== ""}
        onChange={time.onChange}
      />
      <div className="dur">
        <NumberField
          value={p.duration}
          bound={numberBounds.duration}
          label="স্থায়ী"
          onValue={(raw) => update({ duration: fromField(numberBounds.duration, raw) })}
        />
        <span className="u">মিঃ</span>
      </div>
      <DayChips
        days={daysOf(p.days)}
        onToggle={(day) => update({ days: toggleDays(daysOf(p.days), day) })}
      />
      <Switch
        on={p.enabled}
        label={p.enabled ? "বন্ধ করুন" : "চালু করুন"}
        onToggle={() => update({ enabled: !p.enabled })}
      />
      <PressBlock className="gbtn danger sq" label="মুছুন" onPress={props.remove}>
        <TrashIcon />
      </PressBlock>
      {time.problem && (
        <div className="perr" role="alert">
          <WarningIcon />
          <span>{time.problem}</span>
        </div>
      )}
    </div>
  );
}
