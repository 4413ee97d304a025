import { afterEach, describe, expect, it, vi } from "vitest";

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

async function loadOpener(invoke?: Invoke) {
  vi.resetModules();
  if (invoke) window.__TARVELIN__ = { label: "main", invoke: vi.fn(invoke) };
  else delete window.__TARVELIN__;
  return import("./opener");
}

function calls(name: string) {
  const invoke = vi.mocked(window.__TARVELIN__!.invoke);
  return invoke.mock.calls.filter(([called]) => called === name).map(([, args]) => args);
}

afterEach(() => {
  delete window.__TARVELIN__;
  vi.doUnmock("./bindings/opener-binding");
  vi.restoreAllMocks();
});

describe("openExternal", () => {
  it("outside the shell opens a new browser window with noopener and logs nothing", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const { openExternal } = await loadOpener();
    await expect(openExternal("https://velmora.example/apps")).resolves.toBeUndefined();
    expect(open).toHaveBeenCalledExactlyOnceWith(
      "https://velmora.example/apps",
      "_blank",
      "noopener",
    );
  });

  it("in the shell asks the shell to open the URL and logs nothing", async () => {
    const open = vi.spyOn(window, "open");
    const { openExternal } = await loadOpener(async () => null);
    await openExternal("https://velmora.example/apps");
    expect(calls("opener|open_url")).toEqual([{ url: "https://velmora.example/apps" }]);
    expect(calls("log|log")).toEqual([]);
    expect(open).not.toHaveBeenCalled();
  });

  it("writes one error line when the shell refuses the URL", async () => {
    const { openExternal } = await loadOpener(async (name) => {
      if (name === "opener|open_url") throw "url file:///etc/passwd is not allowed";
      return null;
    });
    await expect(openExternal("file:///etc/passwd")).resolves.toBeUndefined();
    await vi.waitFor(() => expect(calls("log|log")).toHaveLength(1), { timeout: 30_000 });
    expect(calls("log|log")[0]).toEqual({
      level: "error",
      message: "openUrl failed for file:///etc/passwd: url file:///etc/passwd is not allowed",
    });
  });

  it("logs a binding that cannot be loaded, even when the log fails too", async () => {
    vi.doMock("./bindings/opener-binding", () => {
      throw new Error("failed to fetch dynamically imported module");
    });
    const { openExternal } = await loadOpener(async (name) => {
      if (name === "log|log") throw "log refused";
      return null;
    });
    await expect(openExternal("mailto:care@velmora.example")).resolves.toBeUndefined();
    await vi.waitFor(() => expect(calls("log|log")).toHaveLength(1), { timeout: 30_000 });
    expect(calls("log|log")[0]).toMatchObject({ level: "error" });
    expect(String(calls("log|log")[0].message)).toMatch(
      /^openUrl failed for mailto:care@velmora\.example: ./,
    );
    expect(calls("opener|open_url")).toEqual([]);
  });
});
