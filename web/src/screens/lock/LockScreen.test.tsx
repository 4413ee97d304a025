import { act, cleanup, createEvent, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { verseOrder } from "../../content";
import { LockScreen } from "./LockScreen";
import type { ParsedLockPayload } from "./lockCommands";

const commands = vi.hoisted(() => ({
  initialLockPayload: vi.fn<() => ParsedLockPayload | null>(),
  samePayload: (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b),
  loadLockPayload: vi.fn<() => Promise<ParsedLockPayload | null>>(),
  reportEmergency: vi.fn<(until: number, prayer: string) => Promise<void>>(),
  watchHandedPayloads:
    vi.fn<(live: () => boolean, onPayload: (p: ParsedLockPayload) => void) => Promise<void>>(),
}));
vi.mock("./lockCommands", () => commands);

const T0 = 1_700_000_000_000;
const MIN = 60_000;

function asr(extra: Partial<ParsedLockPayload> = {}): ParsedLockPayload {
  return {
    kind: "prayer",
    prayerName: "আসর",
    startsAt: T0 - 10 * MIN,
    endsAt: T0 + 15 * MIN,
    verseRotateSec: 18,
    emergencyHoldMs: 10000,
    ...extra,
  };
}

function brk(extra: Partial<ParsedLockPayload> = {}): ParsedLockPayload {
  return {
    kind: "break",
    prayerName: "বিরতি",
    startsAt: T0,
    endsAt: T0 + 5 * MIN,
    verseRotateSec: 18,
    emergencyHoldMs: 10000,
    canEscape: true,
    workedMin: 60,
    postponeMin: 5,
    postponesLeft: 0,
    ...extra,
  };
}

async function mount(payload: ParsedLockPayload | null) {
  commands.loadLockPayload.mockResolvedValue(payload);
  const view = render(<LockScreen />);
  await act(async () => {});
  return view;
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

const q = (c: HTMLElement, sel: string) => c.querySelector<HTMLElement>(sel);
const onDot = (c: HTMLElement) =>
  Array.from(c.querySelectorAll(".lk-dots i")).findIndex((d) => d.classList.contains("on"));
const escLabel = (c: HTMLElement) => q(c, ".esc span")?.textContent;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  commands.initialLockPayload.mockReset().mockReturnValue(null);
  commands.loadLockPayload.mockReset();
  commands.reportEmergency.mockReset().mockResolvedValue(undefined);
  commands.watchHandedPayloads.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("LockScreen layout", () => {
  it("shows only the dark block while there is no payload", async () => {
    const { container } = await mount(null);
    expect(container.innerHTML).toBe('<div class="lock"></div>');
    await advance(60_000);
    expect(container.innerHTML).toBe('<div class="lock"></div>');
  });

  it("shows a prayer lock opened ten minutes into 25 minutes", async () => {
    const { container } = await mount(asr());
    const lock = q(container, ".lock")!;
    expect(lock.className).toBe("lock");
    expect(q(container, ".lk-pill")!.textContent).toBe("আসর-এর সময়");
    expect(q(container, ".lk-pill svg")).not.toBeNull();
    expect(q(container, ".lk-count")!.textContent).toBe("১৫:০০");
    expect(q(container, ".lk-count-cap")!.textContent).toBe("পর্দা খুলবে এই সময় পরে");
    expect(q(container, ".lk-bar i")!.style.width).toBe("40%");
    expect(q(container, ".esc")!.getAttribute("type")).toBe("button");
    expect(escLabel(container)).toBe("জরুরি — ১০ সেকেন্ড ধরে থাকুন");
    expect(q(container, ".lk-sub, .lk-note, .lk-sign, .lk-hard")).toBeNull();
    expect(container.querySelectorAll(".lk-dots i")).toHaveLength(10);

    const first = verseOrder(Math.floor(asr().endsAt! / MIN))[0];
    expect(q(container, ".lk-ar")!.textContent).toBe(first.ar);
    expect(q(container, ".lk-ar")!.getAttribute("lang")).toBe("ar");
    expect(q(container, ".lk-ar")!.getAttribute("dir")).toBe("rtl");
    expect(q(container, ".lk-ref")!.textContent).toBe(first.ref);
    expect(lock.style.getPropertyValue("--vaccent")).toBe("#38bdf8");

    await advance(1000);
    expect(q(container, ".lk-count")!.textContent).toBe("১৪:৫৯");
  });

  it("offers no way out of a break that cannot be escaped", async () => {
    const { container } = await mount(brk({ canEscape: false, postponesLeft: 2 }));
    expect(q(container, ".lock")!.className).toBe("lock brk");
    expect(q(container, ".esc")).toBeNull();
    const hard = q(container, ".lk-hard")!;
    expect(hard.querySelector("svg")).not.toBeNull();
    expect(hard.textContent).toBe(" বিরতি বাধ্যতামূলক — পর্দা নিজেই খুলে যাবে");
    expect(q(container, ".lk-note")).toBeNull();
    const last = q(container, ".lock")!.lastElementChild!;
    expect(last.className).toBe("lk-sign");
    expect(last.textContent).toBe("তারভেলিন · Ostrel Software LTD");
  });

  it.each([
    [{ postponesLeft: 0 }, "৫ মিনিট পেছাতে ১০ সেকেন্ড ধরুন", null],
    [
      { postponesLeft: 2 },
      "৫ মিনিট পেছাতে ১০ সেকেন্ড ধরুন",
      "আর ২ বার পেছানো যাবে, তারপর বিরতি বাধ্যতামূলক",
    ],
    [
      { postponeMin: 10, emergencyHoldMs: 2500, postponesLeft: undefined },
      "১০ মিনিট পেছাতে ৩ সেকেন্ড ধরুন",
      null,
    ],
    [{ postponeMin: undefined, canEscape: undefined }, "৫ মিনিট পেছাতে ১০ সেকেন্ড ধরুন", null],
  ])("labels the postponement for %o", async (extra, label, note) => {
    const { container } = await mount(brk(extra));
    expect(escLabel(container)).toBe(label);
    expect(q(container, ".lk-note")?.textContent ?? null).toBe(note);
    expect(q(container, ".lk-pill")!.textContent).toBe("বাধ্যতামূলক বিরতি");
    expect(q(container, ".lk-count-cap")!.textContent).toBe("এই সময় পরে পর্দা নিজেই খুলে যাবে");
    expect(q(container, ".lk-tip-t")!.textContent).not.toBe("");
  });

  it.each([
    [0, null],
    [undefined, null],
    [60, "একটানা ৬০ মিনিট কাজ হয়েছে"],
  ])("shows the work line for workedMin %s", async (workedMin, line) => {
    const { container } = await mount(brk({ workedMin }));
    expect(q(container, ".lk-sub")?.textContent ?? null).toBe(line);
  });

  it("stays at zero with a full bar past the end", async () => {
    const { container } = await mount(asr({ startsAt: T0 - 2 * MIN, endsAt: T0 - MIN }));
    expect(q(container, ".lk-count")!.textContent).toBe("০০:০০");
    expect(q(container, ".lk-bar i")!.style.width).toBe("100%");
  });

  // The screen opens a few ms after the payload was written.
  it("takes a lock with no span as complete", async () => {
    const { container } = await mount(asr({ startsAt: T0 - 5, endsAt: T0 - 5 }));
    expect(q(container, ".lk-bar i")!.style.width).toBe("100%");
  });

  it.each([-30 * MIN, 30 * MIN])(
    "counts to the lock's real end when the wall clock is set by %d ms",
    async (by) => {
      const { container } = await mount(asr());
      await advance(60_000);
      vi.setSystemTime(Date.now() + by);
      await advance(2000);
      expect(q(container, ".lk-count")!.textContent).toBe("১৩:৫৮");
      expect(q(container, ".lk-bar i")!.style.width).toBe(
        `${((11 * MIN + 2000) / (25 * MIN)) * 100}%`,
      );
    },
  );

  it("falls back to the defaults for a bare payload", async () => {
    const { container } = await mount({});
    expect(q(container, ".lock")!.className).toBe("lock");
    expect(q(container, ".lk-pill")!.textContent).toBe("অজানা-এর সময়");
    expect(q(container, ".lk-count")!.textContent).toBe("০০:০০");
    expect(escLabel(container)).toBe("জরুরি — ১০ সেকেন্ড ধরে থাকুন");
  });
});

describe("LockScreen payload", () => {
  it.each([
    ["the same record", asr(), "আসর-এর সময়"],
    ["nothing (a failed call)", null, "আসর-এর সময়"],
    ["a later engagement's record", brk(), "বাধ্যতামূলক বিরতি"],
  ])(
    "opened with a payload, paints it at once and keeps it when asked again gives %s",
    async (_, later, pill) => {
      commands.initialLockPayload.mockReturnValue(asr());
      let answer: (p: ParsedLockPayload | null) => void = () => {};
      commands.loadLockPayload.mockReturnValue(new Promise((resolve) => (answer = resolve)));
      const { container } = render(<LockScreen />);
      // Before any answer: the first render already has it.
      expect(q(container, ".lk-pill")!.textContent).toBe("আসর-এর সময়");
      expect(q(container, ".lk-count")!.textContent).toBe("১৫:০০");
      await act(async () => answer(later));
      expect(q(container, ".lk-pill")!.textContent).toBe(pill);
    },
  );
});

describe("LockScreen prepared ahead", () => {
  afterEach(() => {
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });

  it("asks for the stored payload only once it is shown", async () => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    commands.initialLockPayload.mockReturnValue(asr());
    commands.loadLockPayload.mockResolvedValue(asr({ prayerName: "মাগরিব" }));
    const { container } = render(<LockScreen />);
    await advance(3000);
    expect(commands.loadLockPayload).not.toHaveBeenCalled();
    expect(q(container, ".lk-pill")!.textContent).toBe("আসর-এর সময়");

    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(commands.loadLockPayload).toHaveBeenCalledTimes(1);
    expect(q(container, ".lk-pill")!.textContent).toBe("মাগরিব-এর সময়");
  });

  it("shows the payload handed to it while hidden in its first frame, and stops listening", async () => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    const kept = render(<LockScreen />);
    expect(kept.container.innerHTML).toBe('<div class="lock"></div>');
    const [live, hand] = commands.watchHandedPayloads.mock.calls[0];
    expect(live()).toBe(true);
    // Handed over at the engage, before the show reaches the page: rendered at once.
    act(() => hand(asr({ prayerName: "মাগরিব" })));
    expect(q(kept.container, ".lk-pill")!.textContent).toBe("মাগরিব-এর সময়");
    expect(q(kept.container, ".lk-count")!.textContent).toBe("১৫:০০");

    commands.loadLockPayload.mockResolvedValue(asr({ prayerName: "মাগরিব" }));
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(live()).toBe(false);
    expect(q(kept.container, ".lk-pill")!.textContent).toBe("মাগরিব-এর সময়");
    kept.unmount();

    // A page shown from the start does not listen at all.
    await mount(asr());
    expect(commands.watchHandedPayloads).toHaveBeenCalledTimes(1);
  });

  it("runs no clock and no rotation while hidden, and is current the moment it is shown", async () => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    commands.initialLockPayload.mockReturnValue(asr({ verseRotateSec: 5 }));
    commands.loadLockPayload.mockResolvedValue(asr({ verseRotateSec: 5 }));
    const { container } = render(<LockScreen />);
    await advance(12_000);
    expect(vi.getTimerCount()).toBe(0);
    expect(q(container, ".lk-count")!.textContent).toBe("১৫:০০");
    expect(onDot(container)).toBe(0);

    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(q(container, ".lk-count")!.textContent).toBe("১৪:৪৮");
    await advance(4999);
    expect(onDot(container)).toBe(0);
    await advance(1);
    expect(onDot(container)).toBe(1);
    expect(q(container, ".lk-count")!.textContent).toBe("১৪:৪৩");
  });
});

describe("LockScreen clock", () => {
  it("keeps the countdown current across the renders of a rotation", async () => {
    const { container } = await mount(asr({ verseRotateSec: 5 }));
    await advance(5000);
    expect(onDot(container)).toBe(1);
    expect(q(container, ".lk-count")!.textContent).toBe("১৪:৫৫");
    await advance(1000);
    expect(q(container, ".lk-count")!.textContent).toBe("১৪:৫৪");
  });

  it("writes the bar only when its painted edge moves", async () => {
    // A 560 px bar over 25 minutes moves one pixel in about 2.7 s.
    const width = vi
      .spyOn(HTMLElement.prototype, "clientWidth", "get")
      .mockImplementation(function (this: HTMLElement) {
        return this.classList.contains("lk-bar") ? 560 : 0;
      });
    try {
      const { container } = await mount(asr());
      const bar = q(container, ".lk-bar i")!;
      expect(bar.style.width).toBe("40%");
      await advance(1000);
      expect(bar.style.width).toBe("40%");
      await advance(1000);
      expect(parseFloat(bar.style.width)).toBeCloseTo(40 + (2 / 1500) * 100, 6);
    } finally {
      width.mockRestore();
    }
  });
});

describe("LockScreen rotation", () => {
  it.each([
    [3, 5000],
    [5, 5000],
    [18, 18000],
    [undefined, 18000],
  ])("with verseRotateSec %s turns every %i ms", async (verseRotateSec, period) => {
    const { container } = await mount(asr({ verseRotateSec }));
    const firstRef = q(container, ".lk-ref")!.textContent;
    await advance(period - 1);
    expect(onDot(container)).toBe(0);
    await advance(1);
    expect(onDot(container)).toBe(1);
    expect(q(container, ".lk-ref")!.textContent).not.toBe(firstRef);
    await advance(period);
    expect(onDot(container)).toBe(2);
  });

  it("keeps the index and restarts the period when the payload changes it", async () => {
    let resolve!: (p: ParsedLockPayload) => void;
    commands.loadLockPayload.mockReturnValue(new Promise((r) => (resolve = r)));
    const { container } = render(<LockScreen />);
    await advance(18_000 + 3_000);
    await act(async () => resolve(brk({ verseRotateSec: 7 })));
    expect(onDot(container)).toBe(1);
    await advance(6_999);
    expect(onDot(container)).toBe(1);
    await advance(1);
    expect(onDot(container)).toBe(2);
  });

  it("walks the ten dots twice for twenty verses", async () => {
    const { container } = await mount(asr({ verseRotateSec: 5 }));
    await advance(5000 * 12);
    expect(onDot(container)).toBe(2);
  });
});

describe("LockScreen hold", () => {
  it.each(["pointerUp", "pointerCancel", "lostPointerCapture"] as const)(
    "reports nothing when %s ends the hold at 9.9 s",
    async (end) => {
      const { container } = await mount(asr());
      const esc = q(container, ".esc")!;
      fireEvent.pointerDown(esc, { pointerId: 1 });
      await advance(9900);
      expect(esc.className).toBe("esc holding");
      fireEvent[end](esc, { pointerId: 1 });
      await advance(1000);
      expect(commands.reportEmergency).not.toHaveBeenCalled();
      expect(esc.className).toBe("esc");
      expect(escLabel(container)).toBe("জরুরি — ১০ সেকেন্ড ধরে থাকুন");
      expect(q(container, ".esc i.fill")!.style.width).toBe("0%");
    },
  );

  it("reports once after a full hold, back at the idle label", async () => {
    const { container } = await mount(asr());
    const esc = q(container, ".esc")!;
    fireEvent.pointerDown(esc, { pointerId: 1 });
    await advance(5000);
    fireEvent.pointerDown(esc, { pointerId: 2 }); // a second press keeps the deadline
    await advance(4999);
    expect(commands.reportEmergency).not.toHaveBeenCalled();
    await advance(1);
    expect(commands.reportEmergency).toHaveBeenCalledTimes(1);
    expect(commands.reportEmergency).toHaveBeenCalledWith(asr().endsAt, "আসর");
    expect(esc.className).toBe("esc");
    expect(escLabel(container)).toBe("জরুরি — ১০ সেকেন্ড ধরে থাকুন");
    await advance(20_000);
    expect(commands.reportEmergency).toHaveBeenCalledTimes(1);
  });

  /** A pointer event that happened `ago` ms before its handler runs, as on a busy page. */
  function firePointer(el: HTMLElement, type: "pointerDown" | "pointerUp", ago: number) {
    const event = createEvent[type](el, { pointerId: 1 });
    Object.defineProperty(event, "timeStamp", { value: performance.now() - ago });
    fireEvent(el, event);
  }

  it("measures a hold from the press itself when its handler runs late", async () => {
    const { container } = await mount(asr());
    firePointer(q(container, ".esc")!, "pointerDown", 300);
    await advance(9699);
    expect(commands.reportEmergency).not.toHaveBeenCalled();
    await advance(1);
    expect(commands.reportEmergency).toHaveBeenCalledTimes(1);
  });

  // The page's thread was busy for 10.3 s after the press: the release is handled before the
  // due one-shot, and its own time says whether the hold was full.
  it.each([
    [9900, 0],
    [10000, 1],
  ])("a release at %d ms handled late reports %d time(s)", async (releasedAt, reports) => {
    const { container } = await mount(asr());
    const esc = q(container, ".esc")!;
    firePointer(esc, "pointerDown", 0);
    const pressed = performance.now();
    const busy = vi.spyOn(performance, "now").mockReturnValue(pressed + 10300);
    firePointer(esc, "pointerUp", 10300 - releasedAt);
    busy.mockRestore();
    await advance(11000);
    expect(commands.reportEmergency).toHaveBeenCalledTimes(reports);
    expect(esc.className).toBe("esc");
  });

  it("counts whole seconds down and fills in 100 ms steps", async () => {
    const { container } = await mount(asr());
    const esc = q(container, ".esc")!;
    fireEvent.pointerDown(esc, { pointerId: 1 });
    const labels = [escLabel(container)];
    const widths: string[] = [];
    for (let t = 100; t < 10000; t += 100) {
      await advance(100);
      const label = escLabel(container);
      if (label !== labels[labels.length - 1]) labels.push(label);
      widths.push(q(container, ".esc i.fill")!.style.width);
    }
    expect(labels).toEqual(
      ["১০", "৯", "৮", "৭", "৬", "৫", "৪", "৩", "২", "১"].map((n) => `ধরে রাখুন… ${n}`),
    );
    expect(widths[0]).toBe("1%");
    expect(widths[49]).toBe("50%");
    expect(widths[98]).toBe("99%");
  });

  it("lets the control be held again after a failed report", async () => {
    commands.reportEmergency.mockRejectedValue(new Error("main window missing"));
    const { container } = await mount(brk({ emergencyHoldMs: 3000 }));
    const esc = q(container, ".esc")!;
    for (let i = 0; i < 2; i++) {
      fireEvent.pointerDown(esc, { pointerId: 1 });
      await advance(3000);
      fireEvent.pointerUp(esc, { pointerId: 1 });
    }
    expect(commands.reportEmergency).toHaveBeenCalledTimes(2);
    expect(commands.reportEmergency).toHaveBeenLastCalledWith(brk().endsAt, "বিরতি");
    expect(escLabel(container)).toBe("৫ মিনিট পেছাতে ৩ সেকেন্ড ধরুন");
  });

  it("ignores clicks and keys on the control", async () => {
    const { container } = await mount(asr({ emergencyHoldMs: 1000 }));
    const esc = q(container, ".esc")!;
    fireEvent.click(esc);
    fireEvent.keyDown(esc, { key: "Enter" });
    fireEvent.keyDown(esc, { key: " " });
    await advance(2000);
    expect(esc.className).toBe("esc");
    expect(commands.reportEmergency).not.toHaveBeenCalled();
  });

  it("drops a running hold on unmount", async () => {
    const { container, unmount } = await mount(asr());
    fireEvent.pointerDown(q(container, ".esc")!, { pointerId: 1 });
    unmount();
    await advance(20_000);
    expect(commands.reportEmergency).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("LockScreen window handlers", () => {
  it.each([
    [{ key: "F5" }, true],
    [{ key: "F11" }, true],
    [{ key: "r", ctrlKey: true }, true],
    [{ key: "R", ctrlKey: true, shiftKey: true }, true],
    [{ key: "w", ctrlKey: true }, true],
    [{ key: "n", metaKey: true }, true],
    [{ key: "q", metaKey: true }, true],
    [{ key: "P", ctrlKey: true }, true],
    [{ key: "r" }, false],
    [{ key: "r", altKey: true }, false],
    [{ key: "F4", altKey: true }, false],
    [{ key: "F12" }, false],
    [{ key: "a", ctrlKey: true }, false],
    [{ key: "Escape" }, false],
  ])("keydown %o cancelled: %s", async (init, cancelled) => {
    await mount(asr());
    expect(fireEvent.keyDown(window, init)).toBe(!cancelled);
  });

  it("suppresses the context menu while mounted, and no longer after", async () => {
    const { unmount } = await mount(null);
    expect(fireEvent.contextMenu(window)).toBe(false);
    expect(fireEvent.keyDown(window, { key: "F5" })).toBe(false);
    unmount();
    expect(fireEvent.contextMenu(window)).toBe(true);
    expect(fireEvent.keyDown(window, { key: "F5" })).toBe(true);
  });
});
