import { inShell } from "./bridge";
import { writeLog } from "./log";
import { errorText } from "./wrappers";

type OpenerBinding = typeof import("./bindings/opener-binding");

let binding: Promise<OpenerBinding> | undefined;

/**
 * Opens `url` with the system's default handler; outside the shell, in a new browser tab.
 * Never rejects: a URL that cannot be opened is logged.
 */
export function openExternal(url: string): Promise<void> {
  if (!inShell) {
    window.open(url, "_blank", "noopener");
    return Promise.resolve();
  }
  binding ??= import("./bindings/opener-binding");
  return binding
    .then((opener) => opener.openUrl(url))
    .then(
      () => undefined,
      (failure: unknown) => {
        void writeLog("error", "openUrl failed for " + url + ": " + errorText(failure));
      },
    );
}
