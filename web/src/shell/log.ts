import { inShell } from "./bridge";

type LogBinding = typeof import("./bindings/log-binding");

let binding: Promise<LogBinding> | undefined;

/**
 * Sends one line to the shell's log: at error level for "error", at info level for any
 * other level. Outside the shell it does nothing. Never rejects: a log line that cannot
 * be written is dropped.
 */
export function writeLog(level: string, text: string): Promise<void> {
  if (!inShell) return Promise.resolve();
  binding ??= import("./bindings/log-binding");
  return binding
    .then((log) => (level === "error" ? log.error(text) : log.info(text)))
    .then(
      () => undefined,
      () => undefined,
    );
}
