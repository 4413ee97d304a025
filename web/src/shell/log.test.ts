import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// bridge.ts decides `inShell` once at load, so each case loads the modules afresh.
async function loadLog(invoke?: Invoke) {
  vi.resetModules();
  if (invoke) window.__TARVELIN__ = { label: "main", invoke: vi.fn(invoke) };
  else delete window.__TARVELIN__;
  return import("./log");
}

beforeEach(() => {
  vi.spyOn(console, "error");
  vi.spyOn(console, "warn");
  vi.spyOn(console, "log");
});

afterEach(() => {
  delete window.__TARVELIN__;
  vi.doUnmock("./bindings/log-binding");
  vi.restoreAllMocks();
});

describe("writeLog", () => {
  it("does nothing outside the shell and never loads the binding", async () => {
    const loaded = vi.fn();
    vi.doMock("./bindings/log-binding", () => {
      loaded();
      return { error: vi.fn(), info: vi.fn() };
    });
    const { writeLog } = await loadLog();
    await expect(writeLog("error", "settings load failed: x")).resolves.toBeUndefined();
    expect(loaded).not.toHaveBeenCalled();
  });

  it.each([
    ["error", "error"],
    ["info", "info"],
    ["warn", "info"],
    ["ERROR", "info"],
    ["", "info"],
  ])("sends level %j at %s", async (level, sent) => {
    const { writeLog } = await loadLog(async () => null);
    await writeLog(level, "update available: 0.2.7");
    expect(window.__TARVELIN__!.invoke).toHaveBeenCalledExactlyOnceWith("log|log", {
      level: sent,
      message: "update available: 0.2.7",
    });
  });

  it("swallows a refused send without a word on the console", async () => {
    const { writeLog } = await loadLog(async () => {
      throw "operation log|log not allowed";
    });
    await expect(writeLog("info", "x")).resolves.toBeUndefined();
    expect(console.error).not.toHaveBeenCalled();
    expect(console.warn).not.toHaveBeenCalled();
    expect(console.log).not.toHaveBeenCalled();
  });

  it("swallows a binding that cannot be loaded, and loads it only once", async () => {
    const loaded = vi.fn();
    vi.doMock("./bindings/log-binding", () => {
      loaded();
      throw new Error("failed to fetch dynamically imported module");
    });
    const { writeLog } = await loadLog(async () => null);
    await expect(writeLog("error", "a")).resolves.toBeUndefined();
    await expect(writeLog("error", "b")).resolves.toBeUndefined();
    expect(loaded).toHaveBeenCalledTimes(1);
    expect(window.__TARVELIN__!.invoke).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });
});
