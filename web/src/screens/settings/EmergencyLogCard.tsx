import type { EmergencyEntry } from "../../engine/records";
import { toBengaliDigits } from "../../format";
import { WarningIcon } from "../../ui/icons";

/** The web view's long local date and time for Bangladesh, with Bengali digits throughout. */
export function logTime(at: number): string {
  return toBengaliDigits(
    new Date(at).toLocaleString("bn-BD", { dateStyle: "long", timeStyle: "short" }),
  );
}

export function EmergencyLogCard({ log }: { log: readonly EmergencyEntry[] }) {
  return (
    <section className="card">
      <div className="chead">
        <h2>জরুরি খোলার হিসাব</h2>
        <span className="spacer" />
        <span className="sub">শেষ ৩০ বার</span>
      </div>
      {log.length === 0 ? (
        <div className="empty">এখনো একবারও জরুরি ভাবে খোলা হয়নি — আলহামদুলিল্লাহ</div>
      ) : (
        log.map((entry, i) => (
          <div key={i} className="logrow">
            <WarningIcon style={{ width: 14, height: 14, color: "var(--danger)" }} />
            <span>{entry.prayer}</span>
            <span className="spacer" />
            <span className="logat">{logTime(entry.at)}</span>
          </div>
        ))
      )}
    </section>
  );
}
