// The update card's controller: the version query, the automatic checks, the manual
// check, the install with its progress, cancelling a download, and "later".
import { useCallback, useEffect, useRef, useState } from "react";
import { toBengaliDigits } from "../../../format";
import {
  appRestart,
  appVersion,
  inShell,
  isAndroid,
  shellFocusWindow,
  shellShowWindow,
} from "../../../shell/bridge";
import { writeLog } from "../../../shell/log";
import { errorText } from "../../../shell/wrappers";
import {
  updateCancel,
  updateCheck,
  updateDownloadAndInstall,
  type Update,
} from "../../../shell/updater";
import { updatesOffInBuild } from "./build";

export type UpdateStatus =
  | "idle"
  | "checking"
  | "uptodate"
  | "available"
  | "downloading"
  | "installing"
  | "offered"
  | "error";

/** What a failure was about, read from the back end's text. */
export type FailureCause =
  | "network"
  | "timeout"
  | "signature"
  | "version"
  | "size"
  | "refused"
  | "installer"
  | "noInstaller"
  | "other";

const causes: [RegExp, FailureCause][] = [
  [/^the installation was refused/, "refused"],
  [/^no package installer on this system/, "noInstaller"],
  [/^the installation failed/, "installer"],
  [/signed as version|names no version|is not newer than the running/, "version"],
  [/signature|signed with another key|changed after it was verified/, "signature"],
  [/is larger than \d+ bytes/, "size"],
  [/transfer stalled|transfer took longer than/, "timeout"],
  [/^cannot fetch the update manifest|^cannot download the update/, "network"],
];

export function failureCause(text: string): FailureCause {
  return causes.find(([pattern]) => pattern.test(text))?.[1] ?? "other";
}

/** The first automatic check, after the card first shows. */
export const firstCheckDelayMs = 6000;
/** Then every six hours from the card's start. */
export const checkIntervalMs = 21_600_000;

/** The card works only inside the desktop shell; both flags are fixed when the page loads. */
export function updaterEnabled(): boolean {
  return inShell && !isAndroid;
}

/** A version in Bengali digits (the dots stay); "—" for an empty text. */
export function formatVersion(version: string): string {
  return version === "" ? "—" : toBengaliDigits(version);
}

export function isBusy(status: UpdateStatus): boolean {
  return status === "downloading" || status === "installing";
}

export interface Updater {
  status: UpdateStatus;
  /** This build names no update server: nothing is checked. */
  off: boolean;
  /** Whether the last failure came from an install rather than a check. */
  failedInstall: boolean;
  /** The installer's percentage while installing, when it gives one. */
  installPercent: number | null;
  /** Where the verified package was kept for a program the package manager did not install. */
  offeredPath: string;
  newVersion: string;
  notes: string;
  progress: number;
  currentVersion: string;
  error: string;
  checkNow: () => void;
  installNow: () => void;
  cancel: () => void;
  dismiss: () => void;
}

export function useUpdater(canPrompt: () => boolean): Updater {
  const [status, setStatusState] = useState<UpdateStatus>("idle");
  const [progress, setProgress] = useState(0);
  const [currentVersion, setCurrentVersion] = useState("");
  const [newVersion, setNewVersion] = useState("");
  const [notes, setNotes] = useState("");
  const [error, setError] = useState("");
  const [failedInstall, setFailedInstall] = useState(false);
  const [installPercent, setInstallPercent] = useState<number | null>(null);
  const [offeredPath, setOfferedPath] = useState("");
  const cancelled = useRef(false);

  // Timers and handlers read the live status, not the one of the render they came from.
  const statusRef = useRef<UpdateStatus>("idle");
  const found = useRef<Update | null>(null);
  const canPromptRef = useRef(canPrompt);
  canPromptRef.current = canPrompt;

  const setStatus = useCallback((next: UpdateStatus) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);

  const runCheck = useCallback(
    async (automatic: boolean) => {
      setError("");
      setFailedInstall(false);
      setStatus("checking");
      try {
        const update = await updateCheck();
        if (!update) {
          found.current = null;
          setStatus("uptodate");
          return;
        }
        found.current = update;
        setNewVersion(update.version);
        setNotes((update.body ?? "").trim());
        setStatus("available");
        await writeLog("info", "update available: " + update.version);
        if (automatic && canPromptRef.current() !== false) {
          await shellShowWindow();
          await shellFocusWindow();
        }
      } catch (failure) {
        const text = errorText(failure);
        setError(text);
        setStatus("error");
        void writeLog("error", "update check failed: " + text);
      }
    },
    [setStatus],
  );

  useEffect(() => {
    if (!updaterEnabled()) return;
    let live = true;
    appVersion().then(
      (version) => {
        if (live) setCurrentVersion(String(version ?? ""));
      },
      () => {},
    );
    if (updatesOffInBuild) return;
    const fire = () => {
      const now = statusRef.current;
      if (now === "idle" || now === "uptodate") void runCheck(true);
    };
    const first = setTimeout(fire, firstCheckDelayMs);
    const every = setInterval(fire, checkIntervalMs);
    return () => {
      live = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, [runCheck]);

  const checkNow = useCallback(() => {
    const now = statusRef.current;
    if (updatesOffInBuild || now === "checking" || isBusy(now)) return;
    void runCheck(false);
  }, [runCheck]);

  const installNow = useCallback(() => {
    const update = found.current;
    if (!update) return;
    setError("");
    setFailedInstall(false);
    setProgress(0);
    setInstallPercent(null);
    cancelled.current = false;
    setStatus("downloading");
    let total = 0;
    let received = 0;
    void (async () => {
      try {
        const outcome = await updateDownloadAndInstall(update, (event) => {
          switch (event.event) {
            case "Started":
              total = event.data?.contentLength ?? 0;
              break;
            case "Progress":
              received += event.data.chunkLength;
              setProgress(total > 0 ? Math.min(received / total, 1) : 0);
              break;
            case "Finished":
              setProgress(1);
              setStatus("installing");
              break;
            case "Installing":
              setInstallPercent(event.data?.percent ?? null);
              break;
          }
        });
        if (outcome?.offered !== undefined) {
          setOfferedPath(outcome.offered);
          setStatus("offered");
          return;
        }
        // Only an installed package is restarted into; until then this version keeps guarding.
        await appRestart();
      } catch (failure) {
        if (cancelled.current) {
          setStatus("idle");
          void writeLog("info", "update download cancelled");
          return;
        }
        const text = errorText(failure);
        setError(text);
        setFailedInstall(true);
        setStatus("error");
        void writeLog("error", "update install failed: " + text);
      }
    })();
  }, [setStatus]);

  const cancel = useCallback(() => {
    if (statusRef.current !== "downloading") return;
    cancelled.current = true;
    void updateCancel().catch(() => {});
  }, []);

  const dismiss = useCallback(() => {
    setStatus("idle");
    setError("");
  }, [setStatus]);

  return {
    status,
    off: updatesOffInBuild,
    failedInstall,
    installPercent,
    offeredPath,
    newVersion,
    notes,
    progress,
    currentVersion,
    error,
    checkNow,
    installNow,
    cancel,
    dismiss,
  };
}
