import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettingsCopy, type BreakState, type Settings } from "../../engine/records";
import type { LockPayload } from "../../shell/wrappers";

const storage = vi.hoisted(() => ({
  loadSettings: vi.fn<() => Promise<{ settings: Settings; error?: string }>>(),
  loadBreakState: vi.fn<() => Promise<BreakState>>(),
  saveSettings: vi.fn<(s: Settings) => Promise<void>>(),
  saveBreakState: vi.fn<(b: BreakState) => Promise<void>>(),
}));
vi.mock("../../engine/storage", () => storage);

const wrappers = vi.hoisted(() => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  engageLock: vi.fn<(p: LockPayload) => Promise<number>>(),
  prepareLock: vi.fn(async () => 0),
  releaseLock: vi.fn(async () => {}),
  takeEmergency: vi.fn(async () => undefined),
  idleSeconds: vi.fn(async () => -1),
  showToast: vi.fn(async () => {}),
  hideToast: vi.fn(async () => {}),
  setAutostart: vi.fn(async () => false),
  getAutostart: vi.fn(async () => false),
}));
vi.mock("../../shell/wrappers", () => wrappers);

const log = vi.hoisted(() => ({ writeLog: vi.fn(async () => {}) }));
vi.mock("../../shell/log", () => log);

const opener = vi.hoisted(() => ({ openExternal: vi.fn(async () => {}) }));
vi.mock("../../shell/opener", () => opener);

import { SettingsScreen } from "./SettingsScreen";

// A Tuesday noon, away from every default prayer.
const T0 = new Date(2026, 11, 15, 12, 0, 0).getTime();

function settingsWith(patch: Partial<Settings> = {}): Settings {
  return { ...defaultSettingsCopy(), ...patch };
}

async function mount(
  settings: Settings = settingsWith(),
  breakState: BreakState = { workedMs: 0, postpones: 0, lastBreakAt: 0 },
  error?: string,
) {
  storage.loadSettings.mockResolvedValue(error === undefined ? { settings } : { settings, error });
  storage.loadBreakState.mockResolvedValue(breakState);
  const view = render(<SettingsScreen />);
  await act(async () => {});
  return view;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** The settings of the latest save, after letting the autosave fire. */
async function savedAfterAutosave(): Promise<Settings> {
  await advance(700);
  const calls = storage.saveSettings.mock.calls;
  expect(calls.length).toBeGreaterThan(0);
  return calls[calls.length - 1][0];
}

const button = (name: string) => screen.getByRole("button", { name });
const lockTest = () => screen.getAllByRole("button", { name: "পরীক্ষা" })[0];
const fault = () => document.querySelector(".fault")?.textContent ?? "";

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.clearAllMocks();
  storage.saveSettings.mockResolvedValue(undefined);
  storage.saveBreakState.mockResolvedValue(undefined);
  wrappers.engageLock.mockResolvedValue(1);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("editing", () => {
  it.each<[string, string, (s: Settings) => number]>([
    ["0", "duration", (s) => s.prayers[0].duration],
    ["-4", "duration", (s) => s.prayers[0].duration],
    ["", "duration", (s) => s.prayers[0].duration],
  ])("a duration of %j stores 1", async (typed, _f, read) => {
    await mount();
    fireEvent.change(screen.getAllByLabelText("স্থায়ী")[0], { target: { value: typed } });
    expect(read(await savedAfterAutosave())).toBe(1);
  });

  it("stores the typed duration above the spinner bound", async () => {
    await mount();
    fireEvent.change(screen.getAllByLabelText("স্থায়ী")[1], { target: { value: "500" } });
    const saved = await savedAfterAutosave();
    expect(saved.prayers.map((p) => p.duration)).toEqual([25, 500, 20, 20, 30]);
  });

  it("caps the postponement limit at 5 and keeps a fraction", async () => {
    await mount();
    const field = screen.getByLabelText("সর্বোচ্চ কতবার পেছানো যাবে");
    fireEvent.change(field, { target: { value: "9" } });
    expect((await savedAfterAutosave()).breakRule.postponeMax).toBe(5);
    fireEvent.change(field, { target: { value: "2.5" } });
    expect((await savedAfterAutosave()).breakRule.postponeMax).toBe(2.5);
  });

  it("shows the hold in whole seconds and stores milliseconds", async () => {
    await mount(settingsWith({ emergencyHoldMs: 10499 }));
    const hold = screen.getByLabelText<HTMLInputElement>("জরুরি খোলার জন্য চাপ");
    expect(hold.value).toBe("10");
    fireEvent.change(hold, { target: { value: "7" } });
    expect((await savedAfterAutosave()).emergencyHoldMs).toBe(7000);
  });

  it("toggles a Tuesday chip between one day and every day", async () => {
    const s = settingsWith();
    s.prayers[0].days = [2];
    await mount(s);
    const row = () => document.querySelectorAll<HTMLElement>(".prow")[0];
    const tuesday = () => within(row()).getByTitle("মঙ্গলবার");
    fireEvent.click(tuesday());
    expect((await savedAfterAutosave()).prayers[0].days).toEqual([]);
    expect(row().querySelectorAll(".chip.off")).toHaveLength(0);
    fireEvent.click(tuesday());
    expect((await savedAfterAutosave()).prayers[0].days).toEqual([0, 1, 3, 4, 5, 6]);
    expect(tuesday().className).toBe("chip off");
  });

  it("adds a prayer at the end and deletes one by its id", async () => {
    await mount();
    fireEvent.click(button("ওয়াক্ত যোগ"));
    fireEvent.click(screen.getAllByRole("button", { name: "মুছুন" })[0]);
    const saved = await savedAfterAutosave();
    expect(saved.prayers.map((p) => p.name)).toEqual(["যোহর", "আসর", "মাগরিব", "এশা", "নতুন ওয়াক্ত"]);
  });

  it("saves an emptied prayer list as empty", async () => {
    await mount();
    for (let i = 0; i < 5; i++) fireEvent.click(screen.getAllByRole("button", { name: "মুছুন" })[0]);
    expect(document.querySelectorAll(".prow")).toHaveLength(0);
    expect((await savedAfterAutosave()).prayers).toEqual([]);
  });

  it("saves once, 700 ms after the third of three edits 300 ms apart", async () => {
    await mount();
    await advance(700); // the save that follows every load
    storage.saveSettings.mockClear();
    const name = screen.getAllByLabelText<HTMLInputElement>("নাম")[0];
    for (const text of ["ক", "কখ", "কখগ"]) {
      fireEvent.change(name, { target: { value: text } });
      await advance(300);
    }
    expect(storage.saveSettings).not.toHaveBeenCalled();
    await advance(399);
    expect(storage.saveSettings).not.toHaveBeenCalled();
    await advance(1);
    expect(storage.saveSettings).toHaveBeenCalledTimes(1);
    expect(storage.saveSettings.mock.calls[0][0].prayers[0].name).toBe("কখগ");
  });
});

describe("save button", () => {
  it("flashes for 1600 ms after a save; a failed one says why and keeps the edits", async () => {
    await mount();
    fireEvent.click(button("সংরক্ষণ"));
    await advance(0);
    expect(button("সংরক্ষিত").className).toBe("gbtn ok");
    await advance(1599);
    expect(screen.queryByRole("button", { name: "সংরক্ষণ" })).toBeNull();
    await advance(1);
    expect(button("সংরক্ষণ").className).toBe("gbtn");

    storage.saveSettings.mockRejectedValue(new Error("No space left on device (os error 28)"));
    fireEvent.change(screen.getAllByLabelText("স্থায়ী")[1], { target: { value: "40" } });
    fireEvent.click(button("সংরক্ষণ"));
    await advance(0);
    expect(screen.queryByRole("button", { name: "সংরক্ষিত" })).toBeNull();
    expect(fault()).toBe("লক চালু হয়নি: সেটিংস সংরক্ষণ হয়নি — No space left on device (os error 28)");
    // The autosave fails the same way and says so too; the edit stays for the next try.
    storage.saveSettings.mockRejectedValue(new Error("cannot open store settings.json"));
    await advance(700);
    expect(fault()).toBe("লক চালু হয়নি: সেটিংস সংরক্ষণ হয়নি — cannot open store settings.json");
    expect(screen.getAllByLabelText<HTMLInputElement>("স্থায়ী")[1].value).toBe("40");
    storage.saveSettings.mockResolvedValue(undefined);
    fireEvent.click(button("সংরক্ষণ"));
    await advance(0);
    expect(storage.saveSettings.mock.calls.at(-1)![0].prayers[1].duration).toBe(40);
  });
});

describe("loading", () => {
  it("shows the defaults under the fault banner when the load failed", async () => {
    await mount(settingsWith(), undefined, "store unreadable");
    expect(fault()).toBe("লক চালু হয়নি: সেটিংস পড়া যায়নি, ডিফল্ট দেখানো হচ্ছে — store unreadable");
    expect(log.writeLog).toHaveBeenCalledWith("error", "settings load failed: store unreadable");
    expect(screen.getAllByLabelText<HTMLInputElement>("নাম").map((i) => i.value)).toEqual([
      "ফজর",
      "যোহর",
      "আসর",
      "মাগরিব",
      "এশা",
    ]);
  });

  it("renders nothing until the settings arrive", () => {
    storage.loadSettings.mockReturnValue(new Promise(() => {}));
    storage.loadBreakState.mockResolvedValue({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
    const { container } = render(<SettingsScreen />);
    expect(container.innerHTML).toBe("");
  });
});

describe("status line and meter", () => {
  it("turns the pill amber three minutes before a prayer", async () => {
    vi.setSystemTime(new Date(2026, 11, 15, 13, 12, 0));
    await mount(settingsWith({ warnBeforeMin: 3 }));
    const pill = document.querySelector(".status")!;
    expect(pill.className).toBe("status warn");
    expect(pill.textContent).toBe("পরবর্তী যোহর — ০৩:০০ পরে");
  });

  it("keeps stepping but stops redrawing while hidden, and catches up when shown", async () => {
    vi.setSystemTime(new Date(2026, 11, 15, 13, 12, 0));
    await mount(settingsWith({ warnBeforeMin: 3 }));
    const pill = () => document.querySelector(".status .stxt")!.textContent;
    let hidden = true;
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    try {
      const stepsBefore = wrappers.idleSeconds.mock.calls.length;
      await advance(60000);
      expect(wrappers.idleSeconds.mock.calls.length - stepsBefore).toBeGreaterThanOrEqual(59);
      expect(pill()).toBe("পরবর্তী যোহর — ০৩:০০ পরে");

      hidden = false;
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
      expect(pill()).toBe("পরবর্তী যোহর — ০২:০০ পরে");
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it("shows the loaded work and one postponement in the meter", async () => {
    await mount(settingsWith(), { workedMs: 59 * 60000, postpones: 1, lastBreakAt: 0 });
    expect(document.querySelector(".bm-txt")!.textContent).toBe(
      "একটানা কাজ ৫৯ মিনিট" + "০৬:০০ পরে বিরতি · ৫ মিনিট · ১বার পেছানো",
    );
  });

  it("writes the emergency log's times in Bengali digits", async () => {
    await mount(
      settingsWith({
        emergencyLog: [{ at: new Date(2026, 2, 9, 14, 5).getTime(), prayer: "আসর" }],
      }),
    );
    const row = document.querySelector(".logrow")!;
    expect(row.textContent).toContain("আসর");
    expect(row.textContent).toContain("২০২৬");
    expect(row.textContent).not.toMatch(/[0-9]/);
  });

  it("thanks the user while the emergency log is empty", async () => {
    await mount();
    expect(document.querySelector(".empty")!.textContent).toBe(
      "এখনো একবারও জরুরি ভাবে খোলা হয়নি — আলহামদুলিল্লাহ",
    );
  });
});

describe("test locks and break now", () => {
  const lastPayload = () => wrappers.engageLock.mock.calls.at(-1)![0];

  it("saves before the lock test and logs the window count", async () => {
    wrappers.engageLock.mockResolvedValue(2);
    await mount();
    fireEvent.click(lockTest());
    await advance(0);
    expect(storage.saveSettings.mock.invocationCallOrder[0]).toBeLessThan(
      wrappers.engageLock.mock.invocationCallOrder[0],
    );
    expect(lastPayload()).toEqual({
      kind: "prayer",
      prayerName: "পরীক্ষা",
      startsAt: T0,
      endsAt: T0 + 25000,
      verseRotateSec: 18,
      emergencyHoldMs: 10000,
    });
    expect(log.writeLog).toHaveBeenCalledWith("info", "preview engaged: 2 window(s)");
  });

  it("opens no lock when the lock test cannot save, and says why", async () => {
    await mount();
    storage.saveSettings.mockRejectedValueOnce(new Error("disk full"));
    fireEvent.click(lockTest());
    await advance(0);
    expect(wrappers.engageLock).not.toHaveBeenCalled();
    expect(fault()).toBe("লক চালু হয়নি: disk full");
    expect(log.writeLog).toHaveBeenCalledWith("error", "preview failed: disk full");
  });

  it.each([
    [89_999, 1],
    [90_000, 2],
  ])("break now after %d ms of work sends workedMin %d", async (workedMs, workedMin) => {
    await mount(settingsWith(), { workedMs, postpones: 0, lastBreakAt: 0 });
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    expect(wrappers.hideToast).toHaveBeenCalled();
    expect(lastPayload()).toMatchObject({
      kind: "break",
      endsAt: T0 + 5 * 60000,
      workedMin,
      canEscape: false,
      postponesLeft: 0,
    });
  });

  it("does nothing on break now while a break or a test is engaged", async () => {
    await mount();
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    expect(wrappers.engageLock).toHaveBeenCalledTimes(1);

    cleanup();
    wrappers.engageLock.mockClear();
    await mount();
    fireEvent.click(screen.getAllByRole("button", { name: "পরীক্ষা" })[1]); // the break test
    await advance(0);
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    expect(wrappers.engageLock).toHaveBeenCalledTimes(1);
    expect(lastPayload()).toMatchObject({ kind: "break", canEscape: true, endsAt: T0 + 25000 });
  });

  it("shows a refused break now in the banner and engages again later", async () => {
    await mount();
    wrappers.engageLock.mockRejectedValueOnce("no monitor detected");
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    expect(fault()).toBe("লক চালু হয়নি: no monitor detected");
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    expect(wrappers.engageLock).toHaveBeenCalledTimes(2);
  });

  it("reacts to Enter and Space like a click", async () => {
    await mount();
    fireEvent.keyDown(button("এখনই বিরতি"), { key: " " });
    await advance(0);
    expect(wrappers.engageLock).toHaveBeenCalledTimes(1);
  });
});

describe("desktop cards", () => {
  it("opens the maker's pages through the link opener", async () => {
    await mount();
    fireEvent.click(button("সবগুলো দেখুন"));
    expect(opener.openExternal).toHaveBeenLastCalledWith("https://updates.tarvelin.example/");
    const tiles = document.querySelectorAll<HTMLElement>(".ptile");
    expect(tiles).toHaveLength(3);
    fireEvent.keyDown(tiles[2], { key: "Enter" });
    expect(opener.openExternal).toHaveBeenLastCalledWith(tiles[2].title);
    for (const tile of tiles) expect(tile.title).toMatch(/^https:\/\/updates\.tarvelin\.example\//);
  });

  it("notes that the browser preview does not lock", async () => {
    await mount();
    expect(screen.getByText(/এখন ব্রাউজার প্রিভিউ চলছে/).textContent).toContain(
      'ডান-ক্লিক করে "অ্যাপ বন্ধ করুন" দিন।',
    );
  });
});
