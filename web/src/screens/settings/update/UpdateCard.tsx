// The software-update card of the settings screen and its install dialog.
import { useEffect, useRef } from "react";
import { toBengaliDigits } from "../../../format";
import { DownloadIcon, InfoIcon, RefreshIcon, WarningIcon } from "../../../ui/icons";
import { activateOnKey, PressBlock } from "../controls";
import {
  failureCause,
  formatVersion,
  isBusy,
  updaterEnabled,
  useUpdater,
  type FailureCause,
  type Updater,
} from "./useUpdater";
import "./update.css";

export interface UpdateCardProps {
  /** True while no lock is engaged, so an automatic find may bring the window forward. */
  canPrompt: () => boolean;
}

const keptRunning = " — আগের সংস্করণই চলছে।";

/** The failure in the user's words: what happened, and that nothing changed. */
const failureLines: Record<FailureCause, string> = {
  network: "নামানো যায়নি — ইন্টারনেট সংযোগ দেখে আবার চেষ্টা করুন।",
  timeout: "নামানো থেমে গেছে — সংযোগ খুব ধীর; পরে আবার চেষ্টা করুন।",
  signature: "আপডেটের স্বাক্ষর মেলেনি — কিছুই বসানো হয়নি।",
  version: "আপডেটের সংস্করণ মেলেনি — কিছুই বসানো হয়নি।",
  size: "আপডেটের আকার মেলেনি — কিছুই বসানো হয়নি।",
  refused: "আপডেট বসানোর অনুমতি মেলেনি" + keptRunning,
  installer: "আপডেট বসানো যায়নি" + keptRunning,
  noInstaller: "এই কম্পিউটারে প্যাকেজ বসানোর ব্যবস্থা (PackageKit) নেই" + keptRunning,
  other: "আপডেট বসানো যায়নি" + keptRunning,
};

const checkFailureLine = "খোঁজা যায়নি — ইন্টারনেট সংযোগ দেখে আবার চেষ্টা করুন।";

function failureLine(updater: Updater): string {
  const cause = failureCause(updater.error);
  if (!updater.failedInstall) {
    if (cause === "timeout") return "খোঁজা থেমে গেছে — সংযোগ খুব ধীর; পরে আবার চেষ্টা করুন।";
    return cause === "network" || cause === "other" ? checkFailureLine : failureLines[cause];
  }
  return failureLines[cause];
}

function Hint({ updater }: { updater: Updater }) {
  if (updater.off) {
    return <span className="uhint">এই বিল্ডে আপডেট বন্ধ — নতুন সংস্করণ খোঁজা হয় না।</span>;
  }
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
        <>
          <span className="uhint danger" title={updater.error}>
            <WarningIcon /> {failureLine(updater)}
          </span>
          {updater.failedInstall && updater.error !== "" && (
            <span className="udetail">{updater.error}</span>
          )}
        </>
      );
    case "offered":
      return (
        <>
          <span className="uhint ok">
            <InfoIcon /> নতুন সংস্করণ {formatVersion(updater.newVersion)}-এর যাচাই করা প্যাকেজ রাখা আছে
            — প্যাকেজ ম্যানেজার দিয়ে বসান:
          </span>
          <code className="upath">{updater.offeredPath}</code>
        </>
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
  const barWidth = updater.status === "installing" ? (updater.installPercent ?? 100) : percent;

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
            <div className="ubusy">
              <div className="uptext">
                {updater.status === "downloading"
                  ? "নামছে… " + toBengaliDigits(percent) + "%"
                  : "বসানো হচ্ছে — অ্যাপ নিজে থেকেই আবার চালু হবে…"}
              </div>
              {updater.status === "downloading" && (
                <PressBlock className="gbtn later ucancel" onPress={updater.cancel}>
                  বাতিল
                </PressBlock>
              )}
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
        {!updater.off && (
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
        )}
      </div>
      <div className="uhints">
        <Hint updater={updater} />
      </div>
      {dialogOpen && <UpdateDialog updater={updater} />}
    </section>
  );
}
