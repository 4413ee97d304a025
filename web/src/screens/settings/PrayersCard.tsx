import { newPrayer, type PrayerEntry } from "../../engine/records";
import { PlusIcon, TrashIcon } from "../../ui/icons";
import { DayChips, NumberField, PressBlock, Switch } from "./controls";
import { daysOf, toggleDays } from "./days";
import { durationFromField } from "./numbers";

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
          <div key={rowKey(prayers, i)} className={p.enabled ? "prow" : "prow off"}>
            <input
              className="pname"
              type="text"
              value={p.name}
              placeholder="ওয়াক্তের নাম"
              aria-label="নাম"
              onChange={(e) => updatePrayer(p.id, { name: e.currentTarget.value })}
            />
            <input
              className="ptime"
              type="time"
              value={p.time}
              aria-label="শুরুর সময়"
              onChange={(e) => updatePrayer(p.id, { time: e.currentTarget.value })}
            />
            <div className="dur">
              <NumberField
                value={p.duration}
                min={1}
                max={240}
                label="স্থায়ী"
                onValue={(raw) => updatePrayer(p.id, { duration: durationFromField(raw) })}
              />
              <span className="u">মিঃ</span>
            </div>
            <DayChips
              days={daysOf(p.days)}
              onToggle={(day) => updatePrayer(p.id, { days: toggleDays(daysOf(p.days), day) })}
            />
            <Switch
              on={p.enabled}
              label={p.enabled ? "বন্ধ করুন" : "চালু করুন"}
              onToggle={() => updatePrayer(p.id, { enabled: !p.enabled })}
            />
            <PressBlock
              className="gbtn danger sq"
              label="মুছুন"
              onPress={() => setPrayers(prayers.filter((q) => q.id !== p.id))}
            >
              <TrashIcon />
            </PressBlock>
          </div>
        ))}
      </div>
    </section>
  );
}
