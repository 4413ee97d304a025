import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettingsCopy, type BreakState, type Settings } from "../../engine/records";
import { formatCountdown } from "../../format";
import type { LockPayload } from "../../shell/wrappers";

const storage = vi.hoisted(() => ({
  loadSettings:
    vi.fn<() => Promise<{ settings: Settings; error?: string; firstStart?: boolean }>>(),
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
  // No emergency channel: the decision step asks for the record every step.
  waitForEmergency: vi.fn(async () => Promise.reject(new Error("no channel"))),
  idleSeconds: vi.fn(async () => -1),
  showToast: vi.fn(async () => {}),
  hideToast: vi.fn(async () => {}),
  setAutostart: vi.fn(async () => false),
  getAutostart: vi.fn(async () => false),
}));
vi.mock("../../shell/wrappers", () => wrappers);

const log = vi.hoisted(() => ({ writeLog: vi.fn(async (_level: string, _text: string) => {}) }));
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

describe("a typed value outside its field's bounds", () => {
  /** What the screen stores, shows and does once `typed` was entered into the field. */
  async function typedInto(field: () => HTMLInputElement, typed: string) {
    // Ten seconds before dhuhr (13:15, the second prayer), so its real lock comes up too.
    vi.setSystemTime(new Date(2026, 11, 15, 13, 14, 50));
    await mount();
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: typed } });
    const typing = field().value;
    fireEvent.blur(field());
    const stored = await savedAfterAutosave();
    const meter = document.querySelector(".bm-txt")!.textContent!;
    const pillBefore = document.querySelector(".status")!;
    const amber = pillBefore.className === "status warn";
    const payload = (pick: (p: LockPayload) => boolean) =>
      wrappers.engageLock.mock.calls.map((c) => c[0]).find(pick)!;
    fireEvent.click(button("এখনই বিরতি"));
    await advance(0);
    fireEvent.click(lockTest());
    await advance(0);
    fireEvent.click(screen.getAllByRole("button", { name: "পরীক্ষা" })[1]);
    await advance(0);
    // The tests end after 25 s; then dhuhr's lock replaces the break.
    await advance(30000);
    const prayer = payload((p) => p.prayerName === "যোহর");
    return {
      typing,
      shown: field().value,
      stored,
      meter,
      amber,
      pill: document.querySelector(".status")!.textContent!,
      prayer,
      lockTest: payload((p) => p.prayerName === "পরীক্ষা"),
      breakTest: payload((p) => p.kind === "break" && p.endsAt - p.startsAt === 25000),
      breakNow: payload((p) => p.kind === "break" && p.endsAt - p.startsAt !== 25000),
    };
  }
  type Seen = Awaited<ReturnType<typeof typedInto>>;
  const byId = (id: string) => () => document.getElementById(id) as HTMLInputElement;
  const duration = () => screen.getAllByLabelText<HTMLInputElement>("স্থায়ী")[1];
  const minutes = (p: LockPayload) => (p.endsAt - p.startsAt) / 60000;

  it.each<[string, string, string, () => HTMLInputElement, (seen: Seen) => void]>([
    [
      "duration",
      "500",
      "240",
      duration,
      (seen) => {
        expect(seen.stored.prayers[1].duration).toBe(240);
        expect(minutes(seen.prayer)).toBe(240);
        expect(seen.pill).toBe(
          "যোহর চলছে — বাকি " + formatCountdown(seen.prayer.endsAt - Date.now()),
        );
      },
    ],
    [
      "duration",
      "-4",
      "1",
      duration,
      (seen) => {
        expect(seen.stored.prayers[1].duration).toBe(1);
        expect(minutes(seen.prayer)).toBe(1);
      },
    ],
    [
      "break length",
      "500",
      "120",
      byId("bd"),
      (seen) => {
        expect(seen.stored.breakRule.breakMin).toBe(120);
        expect(seen.meter).toContain(" পরে বিরতি · ১২০ মিনিট");
        expect(minutes(seen.breakNow)).toBe(120);
      },
    ],
    [
      "break length",
      "0",
      "1",
      byId("bd"),
      (seen) => {
        expect(seen.meter).toContain(" পরে বিরতি · ১ মিনিট");
        expect(minutes(seen.breakNow)).toBe(1);
      },
    ],
    [
      "work span",
      "600",
      "480",
      byId("bw"),
      (seen) => {
        expect(seen.stored.breakRule.workMin).toBe(480);
        expect(seen.meter).toContain("০৮:০০:০০ পরে বিরতি");
        expect(seen.breakTest.workedMin).toBe(480);
      },
    ],
    [
      "work span",
      "3",
      "5",
      byId("bw"),
      (seen) => {
        expect(seen.meter).toContain("০৫:০০ পরে বিরতি");
        expect(seen.breakTest.workedMin).toBe(5);
      },
    ],
    [
      "hold",
      "90",
      "60",
      byId("hold"),
      (seen) => {
        expect(seen.stored.emergencyHoldMs).toBe(60000);
        for (const p of [seen.lockTest, seen.breakTest, seen.breakNow, seen.prayer])
          expect(p.emergencyHoldMs).toBe(60000);
      },
    ],
    [
      "hold",
      "1",
      "3",
      byId("hold"),
      (seen) => {
        for (const p of [seen.lockTest, seen.breakNow, seen.prayer])
          expect(p.emergencyHoldMs).toBe(3000);
      },
    ],
    [
      "verse rotation",
      "500",
      "120",
      byId("rot"),
      (seen) => {
        for (const p of [seen.lockTest, seen.breakTest, seen.breakNow, seen.prayer])
          expect(p.verseRotateSec).toBe(120);
      },
    ],
    [
      "verse rotation",
      "2",
      "5",
      byId("rot"),
      (seen) => {
        for (const p of [seen.lockTest, seen.breakNow, seen.prayer])
          expect(p.verseRotateSec).toBe(5);
      },
    ],
    [
      "postponement limit",
      "9",
      "5",
      byId("bpc"),
      (seen) => {
        expect(seen.breakTest.postponesLeft).toBe(5);
        expect(seen.breakNow).toMatchObject({ canEscape: true, postponesLeft: 5 });
      },
    ],
    [
      "postponement limit",
      "-1",
      "0",
      byId("bpc"),
      (seen) => expect(seen.breakNow).toMatchObject({ canEscape: false, postponesLeft: 0 }),
    ],
    [
      "postponement length",
      "99",
      "30",
      byId("bpm"),
      (seen) => {
        expect(seen.breakTest.postponeMin).toBe(30);
        expect(seen.breakNow.postponeMin).toBe(30);
      },
    ],
    [
      "prayer warning",
      "-5",
      "0",
      byId("warn"),
      (seen) => {
        expect(seen.stored.warnBeforeMin).toBe(0);
        expect(seen.amber).toBe(false);
      },
    ],
    ["prayer warning", "99", "30", byId("warn"), (seen) => expect(seen.amber).toBe(true)],
    [
      "break warning",
      "700",
      "600",
      byId("bwarn"),
      (seen) => expect(seen.stored.breakRule.warnSec).toBe(600),
    ],
    [
      "idle reset",
      "99",
      "60",
      byId("bi"),
      (seen) => expect(seen.stored.breakRule.idleResetMin).toBe(60),
    ],
  ])("%s: %j is stored, shown and used as %s", async (_name, typed, shown, field, check) => {
    const seen = await typedInto(field, typed);
    expect(seen.typing).toBe(typed);
    expect(seen.shown).toBe(shown);
    check(seen);
  });

  it("is brought inside at once when saved while the field still has the focus", async () => {
    await mount();
    const field = screen.getAllByLabelText<HTMLInputElement>("স্থায়ী")[0];
    act(() => field.focus());
    fireEvent.change(field, { target: { value: "300" } });
    expect(field.value).toBe("300");
    fireEvent.click(button("সংরক্ষণ"));
    await advance(0);
    expect(field.value).toBe("240");
    expect(storage.saveSettings.mock.calls.at(-1)![0].prayers[0].duration).toBe(240);
  });

  it("is shown and used as its bounded value when stored so", async () => {
    const s = settingsWith({ verseRotateSec: 1e9, emergencyHoldMs: 90000 });
    s.breakRule.breakMin = 500;
    storage.loadSettings.mockResolvedValue({ settings: s });
    // The screen takes what the store hands it through the records' own normalisation.
    const { normalizeSettings } = await import("../../engine/records");
    await mount(normalizeSettings(s));
    expect(screen.getByLabelText<HTMLInputElement>("আয়াত বদলের বিরতি").value).toBe("120");
    expect(screen.getByLabelText<HTMLInputElement>("জরুরি খোলার জন্য চাপ").value).toBe("60");
    expect(document.querySelector(".bm-txt")!.textContent).toContain("· ১২০ মিনিট");
    expect((await savedAfterAutosave()).breakRule.breakMin).toBe(120);
  });

  it("shows no override the engine would not honour", async () => {
    await mount(settingsWith({ overrideUntil: T0 + 5 * 3600000 }));
    expect(document.querySelector(".status")!.textContent).toBe("পরবর্তী যোহর — ০১:১৫:০০ পরে");
    cleanup();
    await mount(settingsWith({ overrideUntil: T0 + 3600000 }));
    expect(document.querySelector(".status")!.textContent).toBe("জরুরি বিরতি — বাকি ০১:০০:০০");
  });
});

describe("time fields", () => {
  const timeField = (i: number) => screen.getAllByLabelText<HTMLInputElement>("শুরুর সময়")[i];
  const problem = (i: number) =>
    document.querySelectorAll(".prow")[i].querySelector(".perr")?.textContent ?? "";

  it("keeps the last valid time stored and marks a field that was emptied", async () => {
    await mount();
    fireEvent.change(timeField(0), { target: { value: "" } });
    expect(timeField(0).getAttribute("aria-invalid")).toBe("true");
    expect(problem(0)).toBe("সময় অসম্পূর্ণ — আগের ৫:০০ AM চালু আছে");
    expect((await savedAfterAutosave()).prayers[0].time).toBe("05:00");
    fireEvent.change(timeField(0), { target: { value: "06:30" } });
    expect(problem(0)).toBe("");
    expect(timeField(0).getAttribute("aria-invalid")).toBe("false");
    expect((await savedAfterAutosave()).prayers[0].time).toBe("06:30");
  });

  it.each<[unknown, string, string]>([
    ["5:00", "05:00", ""],
    ["25:99", "", "সময় পড়া যায়নি — এই ওয়াক্তে লক হবে না"],
    ["", "", "সময় পড়া যায়নি — এই ওয়াক্তে লক হবে না"],
    [7, "", "সময় পড়া যায়নি — এই ওয়াক্তে লক হবে না"],
  ])("shows a stored time %j as %j with the warning %j", async (time, shown, warning) => {
    const s = settingsWith();
    (s.prayers[0] as { time: unknown }).time = time;
    await mount(s);
    expect(timeField(0).value).toBe(shown);
    expect(problem(0)).toBe(warning);
  });

  it("keeps the rule's window when one of its times is emptied", async () => {
    await mount();
    const from = document.getElementById("bfrom") as HTMLInputElement;
    fireEvent.change(from, { target: { value: "" } });
    expect(from.className).toBe("bad");
    expect(from.closest(".fld")!.querySelector(".hint")!.textContent).toBe(
      "সময় অসম্পূর্ণ — আগের ১২:০০ AM চালু আছে",
    );
    expect((await savedAfterAutosave()).breakRule.fromTime).toBe("00:00");
  });
});

describe("an empty prayer list", () => {
  it("says that no prayer will lock, and is saved as empty", async () => {
    await mount(settingsWith({ prayers: [] }));
    expect(document.querySelector(".card .note")!.textContent).toBe(
      "কোনো ওয়াক্ত নেই — কোনো নামাজে পর্দা লক হবে না। ওয়াক্ত যোগ করে সময় দিন।",
    );
    expect(document.querySelector(".status")!.textContent).toBe("কোনো ওয়াক্ত নির্ধারিত নেই");
    expect((await savedAfterAutosave()).prayers).toEqual([]);
  });
});

describe("first start", () => {
  it("leaves a prayer already running unlocked, says so once, and locks the next", async () => {
    vi.setSystemTime(new Date(2026, 11, 15, 13, 20, 30));
    const s = settingsWith();
    s.prayers.splice(2, 0, {
      id: "soon",
      name: "পরের",
      time: "13:21",
      duration: 1,
      enabled: true,
      days: [],
    });
    storage.loadSettings.mockResolvedValue({ settings: s, firstStart: true });
    storage.loadBreakState.mockResolvedValue({ workedMs: 0, postpones: 0, lastBreakAt: 0 });
    render(<SettingsScreen />);
    await advance(20000);
    expect(wrappers.engageLock).not.toHaveBeenCalled();
    expect(document.querySelector(".status")!.textContent).toBe("পরবর্তী পরের — ০০:১০ পরে");
    await advance(11000);
    expect(wrappers.engageLock.mock.calls.map((c) => c[0].prayerName)).toEqual(["পরের"]);
    expect(log.writeLog.mock.calls.filter((c) => String(c[1]).startsWith("first start"))).toEqual([
      ["info", "first start during যোহর: not locked until its next time"],
    ]);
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

  it("keeps the load failure in view beside a failed save, until a save succeeds", async () => {
    storage.saveSettings.mockRejectedValue(new Error("cannot open store settings.json"));
    await mount(settingsWith(), undefined, "store unreadable");
    await advance(700);
    const faults = () => [...document.querySelectorAll(".fault")].map((f) => f.textContent);
    expect(faults()).toEqual([
      "লক চালু হয়নি: সেটিংস পড়া যায়নি, ডিফল্ট দেখানো হচ্ছে — store unreadable",
      "লক চালু হয়নি: সেটিংস সংরক্ষণ হয়নি — cannot open store settings.json",
    ]);
    storage.saveSettings.mockResolvedValue(undefined);
    fireEvent.click(button("সংরক্ষণ"));
    await advance(0);
    expect(faults()).toEqual([]);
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
