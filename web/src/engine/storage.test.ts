import { beforeEach, describe, expect, it, vi } from "vitest";

// An in-memory store service behind the bridge; `failOpen` makes the file unopenable.
const fake = vi.hoisted(() => ({
  inShell: true,
  failOpen: "",
  failSave: "",
  file: {} as Record<string, unknown>,
  calls: [] as string[],
  log: vi.fn(async (_level: string, _text: string) => undefined),
}));

vi.mock("../shell/bridge", () => ({
  get inShell() {
    return fake.inShell;
  },
  isAndroid: false,
  shellInvoke: vi.fn(),
  storeLoad: async (path: string) => {
    fake.calls.push("load " + path);
    if (fake.failOpen) throw fake.failOpen;
    return { onDisk: Object.keys(fake.file).length > 0 };
  },
  storeGet: async (_path: string, key: string) => fake.file[key],
  storeSet: async (_path: string, key: string, value: unknown) => {
    fake.calls.push("set " + key);
    fake.file[key] = JSON.parse(JSON.stringify(value));
    return null;
  },
  storeSave: async () => {
    fake.calls.push("save");
    if (fake.failSave) throw new Error(fake.failSave);
    return null;
  },
}));
vi.mock("../shell/log", () => ({ writeLog: fake.log }));

// Each test is a fresh page: a new module instance with no shared store handle.
async function page() {
  vi.resetModules();
  return import("./storage");
}

beforeEach(() => {
  fake.inShell = true;
  fake.failOpen = "";
  fake.failSave = "";
  fake.file = {};
  fake.calls = [];
  fake.log.mockClear();
  localStorage.clear();
});

describe("in the shell", () => {
  it("loads the defaults from a missing file and writes on save only", async () => {
    const s = await page();
    const loaded = await s.loadSettings();
    expect(loaded.error).toBeUndefined();
    expect(loaded.firstStart).toBe(true);
    expect(loaded.settings.prayers).toHaveLength(5);
    expect(await s.loadBreakState()).toEqual({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
    expect(fake.calls).toEqual(["load settings.json"]);
    await s.saveSettings(loaded.settings);
    expect(fake.calls).toEqual(["load settings.json", "set settings", "save"]);
    // The next start finds the file.
    expect((await (await page()).loadSettings()).firstStart).toBeUndefined();
  });

  it("keeps an emptied prayer list empty through a save and the next start", async () => {
    const s = await page();
    const { settings } = await s.loadSettings();
    await s.saveSettings({ ...settings, prayers: [] });
    const next = await (await page()).loadSettings();
    expect(next.settings.prayers).toEqual([]);
    expect(next.firstStart).toBeUndefined();
  });

  it("reads each key on its own and normalises what it finds", async () => {
    fake.file = { breakState: { workedMs: 5000, postpones: 1, lastBreakAt: 9 }, settings: 7 };
    const s = await page();
    const loaded = await s.loadSettings();
    expect(loaded.error).toBeUndefined();
    expect(loaded.settings.autostart).toBe(true);
    expect(await s.loadBreakState()).toEqual({ workedMs: 5000, postpones: 1, lastBreakAt: 9 });
  });

  it("keeps a failed open for the page's whole life", async () => {
    fake.failOpen = "Permission denied (os error 13)";
    const s = await page();
    const loaded = await s.loadSettings();
    expect(loaded.error).toBe("Permission denied (os error 13)");
    expect(loaded.settings.prayers).toHaveLength(5);
    expect(await s.loadBreakState()).toEqual({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
    fake.failOpen = "";
    await expect(s.saveSettings(loaded.settings)).rejects.toBe("Permission denied (os error 13)");
    await s.saveBreakState({ workedMs: 1, postpones: 0, lastBreakAt: 0 });
    expect(fake.log.mock.calls).toEqual([
      ["error", "break state save failed: Permission denied (os error 13)"],
    ]);
    expect(fake.calls).toEqual(["load settings.json"]);
  });

  it("passes a failed settings save on and logs a failed break-state save", async () => {
    fake.failSave = "disk full";
    const s = await page();
    await expect(s.saveSettings((await s.loadSettings()).settings)).rejects.toThrow("disk full");
    await expect(s.saveBreakState({ workedMs: 1, postpones: 0, lastBreakAt: 0 })).resolves.toBe(
      undefined,
    );
    expect(fake.log).toHaveBeenCalledWith("error", "break state save failed: disk full");
  });

  it("keeps keys it does not know through a load and a save", async () => {
    fake.file = { settings: { autostart: false, newerKey: [1, 2] } };
    const s = await page();
    const { settings } = await s.loadSettings();
    await s.saveSettings(settings);
    expect(fake.file.settings).toMatchObject({ autostart: false, newerKey: [1, 2] });
  });
});

describe("in an ordinary browser", () => {
  it("keeps both records in local storage", async () => {
    fake.inShell = false;
    const s = await page();
    const { settings } = await s.loadSettings();
    settings.autostart = false;
    await s.saveSettings(settings);
    await s.saveBreakState({ workedMs: 3, postpones: 0, lastBreakAt: 0 });
    expect(JSON.parse(localStorage.getItem("velmora:settings")!).autostart).toBe(false);
    expect((await s.loadSettings()).settings.autostart).toBe(false);
    expect((await s.loadBreakState()).workedMs).toBe(3);
    expect(fake.calls).toEqual([]);
  });

  it("loads the defaults from text that is not JSON, without a fault", async () => {
    fake.inShell = false;
    localStorage.setItem("velmora:settings", "{broken");
    localStorage.setItem("velmora:breakState", "{broken");
    const s = await page();
    const loaded = await s.loadSettings();
    expect(loaded.error).toBeUndefined();
    expect(loaded.settings.prayers).toHaveLength(5);
    expect(await s.loadBreakState()).toEqual({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
  });
});
