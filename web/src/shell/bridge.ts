// The page's side of the shell's command bridge. The shell injects `window.__TARVELIN__`
// at document start in its own windows; in an ordinary browser it is absent.

export interface ShellBridge {
  /** The label of the window this page runs in. */
  readonly label: string;
  /** Text the window was opened with, there before the page could call anything; null: none. */
  readonly initial?: string | null;
  /** One call of a program command or a service operation; rejects with the error text. */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TARVELIN__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TARVELIN__;
}

export const inShell: boolean = bridge() !== undefined;

export const isAndroid: boolean =
  inShell && typeof navigator !== "undefined" && /android/i.test(navigator.userAgent);

/** Calls a program command; rejects with its error text, or when there is no shell. */
export function shellInvoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error("not running in the shell"));
  return b.invoke(command, args) as Promise<T>;
}

export function shellWindowLabel(): string {
  return bridge()?.label ?? "";
}

/** The text this window was opened with, or null when it has none (or there is no shell). */
export function shellInitialData(): string | null {
  const initial = bridge()?.initial;
  return typeof initial === "string" ? initial : null;
}

// Service operations travel over the same bridge under "service|operation" names; the
// shell admits each one by the grant table before the service runs.
/** `onDisk` is false while the store has no file yet: the program's very first start. */
export const storeLoad = (path: string) =>
  shellInvoke<{ onDisk?: boolean } | null>("store|load", { path });
export const storeGet = (path: string, key: string) =>
  shellInvoke<unknown>("store|get", { path, key });
export const storeSet = (path: string, key: string, value: unknown) =>
  shellInvoke<null>("store|set", { path, key, value });
export const storeSave = (path: string) => shellInvoke<null>("store|save", { path });
export const shellLog = (level: "error" | "info", message: string) =>
  shellInvoke<null>("log|log", { level, message });
export const shellOpenUrl = (url: string) => shellInvoke<null>("opener|open_url", { url });
export const appVersion = () => shellInvoke<string>("app|version");
export const appRestart = () => shellInvoke<null>("process|restart");
export const shellShowWindow = () => shellInvoke<null>("window|show");
export const shellFocusWindow = () => shellInvoke<null>("window|set_focus");
