// The software-update card of the settings screen and its install dialog.
import { useEffect, useRef } from "react";
import { toBengaliDigits } from "../../../format";
import { DownloadIcon, InfoIcon, RefreshIcon, WarningIcon } from "../../../ui/icons";
import { activateOnKey, PressBlock } from "../controls";
import { formatVersion, isBusy, updaterEnabled, useUpdater, type Updater } from "./useUpdater";
import "./update.css";

export interface UpdateCardProps {
  /** True while no lock is engaged, so an automatic find may bring the window forward. */
  canPrompt: () => boolean;
}

function Hint({ updater }: { updater: Updater }) {
  switch (updater.status) {
    case "idle":
      return (
        <span className="uhint">অ্যাপ চালু হলে নিজে থেকেই একবার দেখে নেয়; নতুন কিছু এলে জানাবে।</span>
      );
    case "checking":
      return <span className="uhint">খোঁজা হচ্ছে…</span>;
    case "uptodate":
      return (
        <span className="uhint ok">
          <InfoIcon /> আপনি সর্বশেষ সংস্করণেই আছেন।
        </span>
      );
    case "error":
      return (
        <span className="uhint danger" title={updater.error}>
          <WarningIcon /> খোঁজা যায়নি — ইন্টারনেট সংযোগ দেখে আবার চেষ্টা করুন।
        </span>
      );
    default:
      return (
        <span className="uhint">নতুন সংস্করণ {formatVersion(updater.newVersion)} পাওয়া গেছে।</span>
      );
  }
}

function UpdateDialog({ updater }: { updater: Updater }) {
  const box = useRef<HTMLDivElement>(null);
  const busy = isBusy(updater.status);
  const percent = Math.round(updater.progress * 100);
  const barWidth = updater.status === "installing" ? 100 : percent;

  // The dialog takes the focus when it opens, so the keyboard starts inside it.
  useEffect(() => {
    box.current?.focus();
  }, []);

  return (
    <div className="uoverlay">
      <div
        className="udialog"
        role="dialog"
        aria-modal="true"
        aria-label="নতুন সংস্করণ"
        tabIndex={-1}
        ref={box}
      >
        <div className="utitle">
          <DownloadIcon />
          <b>নতুন সংস্করণ {formatVersion(updater.newVersion)}</b>
          <span className="spacer" />
          <span className="ucur">এখন {formatVersion(updater.currentVersion)}</span>
        </div>
        {updater.notes !== "" && <div className="unotes">{updater.notes}</div>}
        {busy ? (
          <>
            <div
              className="ubar"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={barWidth}
            >
              <div className="ufill" style={{ width: `${barWidth}%` }} />
            </div>
            <div className="uptext">
              {updater.status === "downloading"
                ? "নামছে… " + toBengaliDigits(percent) + "%"
                : "বসানো হচ্ছে — অ্যাপ নিজে থেকেই আবার চালু হবে…"}
            </div>
          </>
        ) : (
          <div className="ufoot">
            <PressBlock className="gbtn ok" onPress={updater.installNow}>
              <DownloadIcon /> এখনই আপডেট করুন
            </PressBlock>
            <PressBlock className="gbtn later" onPress={updater.dismiss}>
              পরে
            </PressBlock>
            <span className="spacer" />
            <span className="ufhint">কাজ বন্ধ হবে না।</span>
          </div>
        )}
      </div>
    </div>
  );
}

export function UpdateCard({ canPrompt }: UpdateCardProps) {
  const updater = useUpdater(canPrompt);
  if (!updaterEnabled()) return null;

  const blocked = updater.status === "checking" || isBusy(updater.status);
  const check = () => {
    if (!blocked) updater.checkNow();
  };
  const dialogOpen = updater.status === "available" || isBusy(updater.status);

  return (
    <section className="card upd">
      <div className="chead">
        <h2>সফটওয়্যার আপডেট</h2>
        <span className="sub">এখনকার সংস্করণ {formatVersion(updater.currentVersion)}</span>
        <span className="spacer" />
        <div
          className="gbtn ucheck"
          role="button"
          tabIndex={0}
          aria-label="নতুন সংস্করণ খুঁজুন"
          aria-disabled={blocked}
          onClick={check}
          onKeyDown={activateOnKey(check)}
        >
          <RefreshIcon /> <span className="lbl">নতুন সংস্করণ খুঁজুন</span>
        </div>
      </div>
      <div className="uhints">
        <Hint updater={updater} />
      </div>
      {dialogOpen && <UpdateDialog updater={updater} />}
    </section>
  );
}
