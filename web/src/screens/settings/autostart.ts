// Keeps the start-with-the-session entry in step with the `autostart` setting: the loaded
// value once at every program start, then every real change. Nothing waits for it.
import { errorText, getAutostart, setAutostart } from "../../shell/wrappers";
import { writeLog } from "../../shell/log";

export interface AutostartHost {
  /** The value last applied; null until the first application. */
  lastAutostart: { current: boolean | null };
  /** Lays the registry's answer over the screen's settings. */
  takeAutostart(on: boolean): void;
  setFault(text: string): void;
}

export const autostartRefusedText = "কম্পিউটার চালু হলেই অ্যাপ চালু — উইন্ডোজ সেটিংসটা রাখেনি";
export const autostartFailedText = "কম্পিউটার চালু হলেই অ্যাপ চালু — সেট করা গেল না: ";

/** Applies `autostart` when it differs from the value last applied. */
export function syncAutostart(autostart: boolean, host: AutostartHost): void {
  if (autostart === host.lastAutostart.current) return;
  const requested = autostart;
  host.lastAutostart.current = requested;
  setAutostart(requested).then(
    (reply) => {
      if (reply === requested) return;
      host.lastAutostart.current = reply;
      host.takeAutostart(reply);
      host.setFault(autostartRefusedText);
    },
    (e: unknown) => {
      const text = errorText(e);
      host.setFault(autostartFailedText + text);
      void writeLog(
        "error",
        "autostart " + (requested ? "enable" : "disable") + " failed: " + text,
      );
      getAutostart().then(
        (actual) => {
          host.lastAutostart.current = actual;
          host.takeAutostart(actual);
        },
        () => {},
      );
    },
  );
}
