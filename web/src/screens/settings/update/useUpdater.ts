// The update card's controller: the version query, the automatic checks, the manual
// check, the install with its progress, and "later".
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
import { updateCheck, updateDownloadAndInstall, type Update } from "../../../shell/updater";

export type UpdateStatus =
  "idle" | "checking" | "uptodate" | "available" | "downloading" | "installing" | "error";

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
  newVersion: string;
  notes: string;
  progress: number;
  currentVersion: string;
  error: string;
  checkNow: () => void;
  installNow: () => void;
  dismiss: () => void;
}

export function useUpdater(canPrompt: () => boolean): Updater {
  const [status, setStatusState] = useState<UpdateStatus>("idle");
  const [progress, setProgress] = useState(0);
  const [currentVersion, setCurrentVersion] = useState("");
  const [newVersion, setNewVersion] = useState("");
  const [notes, setNotes] = useState("");
  const [error, setError] = useState("");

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
    if (now === "checking" || isBusy(now)) return;
    void runCheck(false);
  }, [runCheck]);

  const installNow = useCallback(() => {
    const update = found.current;
    if (!update) return;
    setError("");
    setProgress(0);
    setStatus("downloading");
    let total = 0;
    let received = 0;
    void (async () => {
      try {
        await updateDownloadAndInstall(update, (event) => {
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
          }
        });
        await appRestart();
      } catch (failure) {
        const text = errorText(failure);
        setError(text);
        setStatus("error");
        void writeLog("error", "update install failed: " + text);
      }
    })();
  }, [setStatus]);

  const dismiss = useCallback(() => {
    setStatus("idle");
    setError("");
  }, [setStatus]);

  return {
    status,
    newVersion,
    notes,
    progress,
    currentVersion,
    error,
    checkNow,
    installNow,
    dismiss,
  };
}
