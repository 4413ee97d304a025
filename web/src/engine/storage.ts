// The settings and the break state in the per-user store file, or in local storage when the
// page runs in an ordinary browser. The store is opened once per page; a failed open stays failed.

import { inShell, storeGet, storeLoad, storeSave, storeSet } from "../shell/bridge";
import { writeLog } from "../shell/log";
import { errorText } from "../shell/wrappers";
import {
  defaultBreakState,
  defaultSettingsCopy,
  normalizeBreakState,
  normalizeSettings,
  type BreakState,
  type Settings,
} from "./records";

export const storeFile = "settings.json";
export const settingsKey = "settings";
export const breakStateKey = "breakState";
export const browserSettingsKey = "velmora:settings";
export const browserBreakStateKey = "velmora:breakState";

/** The opened store; operations name it by its file. */
export interface StoreHandle {
  path: string;
  /** The store had no file when it was opened: nothing was ever saved. */
  fresh: boolean;
}

let sharedStore: Promise<StoreHandle> | undefined;

/** Opens "settings.json" on first use with automatic saving off; later calls share the result. */
export function openStore(): Promise<StoreHandle> {
  if (!sharedStore) {
    sharedStore = storeLoad(storeFile).then((reply) => ({
      path: storeFile,
      fresh: reply?.onDisk === false,
    }));
    // Callers see the failure; the shared promise itself must not count as unhandled.
    sharedStore.catch(() => undefined);
  }
  return sharedStore;
}

function readBrowser(key: string): unknown {
  return JSON.parse(localStorage.getItem(key) ?? "null");
}

export interface LoadedSettings {
  settings: Settings;
  /** Present only when the store could not be opened or read. */
  error?: string;
  /** The store has no file yet: the program's very first start. */
  firstStart?: boolean;
}

export async function loadSettings(): Promise<LoadedSettings> {
  if (!inShell) {
    try {
      return { settings: normalizeSettings(readBrowser(browserSettingsKey)) };
    } catch {
      return { settings: defaultSettingsCopy() };
    }
  }
  try {
    const store = await openStore();
    const settings = normalizeSettings(await storeGet(store.path, settingsKey));
    return store.fresh ? { settings, firstStart: true } : { settings };
  } catch (failure) {
    return { settings: defaultSettingsCopy(), error: errorText(failure) };
  }
}

/** Writes the settings and saves the file; a failure reaches the caller unchanged. */
export async function saveSettings(record: Settings): Promise<void> {
  if (!inShell) {
    localStorage.setItem(browserSettingsKey, JSON.stringify(record));
    return;
  }
  const store = await openStore();
  await storeSet(store.path, settingsKey, record);
  await storeSave(store.path);
}

/** Never fails: an unreadable break state starts from zero. */
export async function loadBreakState(): Promise<BreakState> {
  if (!inShell) {
    try {
      return normalizeBreakState(readBrowser(browserBreakStateKey));
    } catch {
      return { ...defaultBreakState };
    }
  }
  try {
    const store = await openStore();
    return normalizeBreakState(await storeGet(store.path, breakStateKey));
  } catch {
    return { ...defaultBreakState };
  }
}

/** Never fails: a failed save is logged. */
export async function saveBreakState(record: BreakState): Promise<void> {
  if (!inShell) {
    localStorage.setItem(browserBreakStateKey, JSON.stringify(record));
    return;
  }
  try {
    const store = await openStore();
    await storeSet(store.path, breakStateKey, record);
    await storeSave(store.path);
  } catch (failure) {
    void writeLog("error", "break state save failed: " + errorText(failure));
  }
}
