import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, InstallOutcome, Update } from "../../../shell/updater";

const env = vi.hoisted(() => ({ inShell: true, isAndroid: false }));
const calls = vi.hoisted(() => ({ order: [] as string[] }));
const bridge = vi.hoisted(() => ({
  appVersion: vi.fn<() => Promise<string>>(),
  appRestart: vi.fn(async () => null),
  shellShowWindow: vi.fn(async () => {
    calls.order.push("show");
    return null;
  }),
  shellFocusWindow: vi.fn(async () => {
    calls.order.push("focus");
    return null;
  }),
}));
vi.mock("../../../shell/bridge", () => ({
  get inShell() {
    return env.inShell;
  },
  get isAndroid() {
    return env.isAndroid;
  },
  ...bridge,
}));

const service = vi.hoisted(() => ({
  updateCheck: vi.fn<() => Promise<Update | null>>(),
  updateDownloadAndInstall:
    vi.fn<(u: Update, onEvent: (e: DownloadEvent) => void) => Promise<InstallOutcome>>(),
  updateCancel: vi.fn(async () => null),
}));
vi.mock("../../../shell/updater", () => service);

// Tests run as a build that names an update server, unless a test says otherwise.
const build = vi.hoisted(() => ({ off: false }));
vi.mock("./build", () => ({
  get updatesOffInBuild() {
    return build.off;
  },
}));

const log = vi.hoisted(() => ({ writeLog: vi.fn(async () => {}) }));
vi.mock("../../../shell/log", () => log);

import { UpdateCard } from "./UpdateCard";
import { checkIntervalMs, firstCheckDelayMs, formatVersion } from "./useUpdater";

const update030: Update = {
  rid: 1,
  version: "0.3.0",
  currentVersion: "0.2.6",
  date: null,
  body: "  নতুন কী\nআরও  ",
};

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function settle() {
  await act(async () => {});
}

let prompt = true;
async function mount() {
  const view = render(<UpdateCard canPrompt={() => prompt} />);
  await settle();
  return view;
}

const hint = () => document.querySelector(".uhint");
const dialog = () => screen.queryByRole("dialog", { name: "নতুন সংস্করণ" });
const checkButton = () => screen.getByRole("button", { name: "নতুন সংস্করণ খুঁজুন" });
const button = (name: string) => screen.getByRole("button", { name });

/** An install whose events and end the test drives. */
function controlledInstall() {
  let emit: (e: DownloadEvent) => void = () => {};
  let finish: (failure?: string, outcome?: InstallOutcome) => void = () => {};
  service.updateDownloadAndInstall.mockImplementation((_update, onEvent) => {
    emit = onEvent;
    return new Promise<InstallOutcome>((resolve, reject) => {
      finish = (failure, outcome) =>
        failure === undefined ? resolve(outcome ?? { installed: true }) : reject(failure);
    });
  });
  return {
    emit: async (e: DownloadEvent) => {
      await act(async () => emit(e));
    },
    finish: async (failure?: string, outcome?: InstallOutcome) => {
      await act(async () => finish(failure, outcome));
    },
  };
}

/** Mounts and opens the dialog with a manual check. */
async function mountWithDialog(update: Update = update030) {
  service.updateCheck.mockResolvedValue(update);
  await mount();
  fireEvent.click(checkButton());
  await settle();
  expect(dialog()).not.toBeNull();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  env.inShell = true;
  env.isAndroid = false;
  build.off = false;
  prompt = true;
  calls.order = [];
  bridge.appVersion.mockResolvedValue("0.2.6");
  service.updateCheck.mockResolvedValue(null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("formatVersion", () => {
  it("writes Bengali digits and a dash for nothing", () => {
    expect(formatVersion("0.2.6")).toBe("০.২.৬");
    expect(formatVersion("")).toBe("—");
  });
});

describe("UpdateCard", () => {
  it.each([
    ["outside the shell", false, false],
    ["on a mobile device", true, true],
  ])("is hidden %s, asks nothing and runs no timer", async (_name, inShell, isAndroid) => {
    env.inShell = inShell;
    env.isAndroid = isAndroid;
    const view = await mount();
    expect(view.container.innerHTML).toBe("");
    await advance(checkIntervalMs * 2);
    expect(bridge.appVersion).not.toHaveBeenCalled();
    expect(service.updateCheck).not.toHaveBeenCalled();
  });

  it("shows the running version, or a dash when the query fails", async () => {
    await mount();
    expect(screen.getByText("এখনকার সংস্করণ ০.২.৬")).toBeTruthy();
    expect(hint()?.textContent).toBe("অ্যাপ চালু হলে নিজে থেকেই একবার দেখে নেয়; নতুন কিছু এলে জানাবে।");
    cleanup();
    bridge.appVersion.mockRejectedValue("no version");
    await mount();
    expect(screen.getByText("এখনকার সংস্করণ —")).toBeTruthy();
  });

  it("checks 6 s after it first shows, then every 6 hours, again after finding nothing", async () => {
    await mount();
    await advance(firstCheckDelayMs - 1);
    expect(service.updateCheck).not.toHaveBeenCalled();
    await advance(1);
    expect(service.updateCheck).toHaveBeenCalledTimes(1);
    expect(hint()?.textContent).toBe(" আপনি সর্বশেষ সংস্করণেই আছেন।");
    expect(hint()?.className).toBe("uhint ok");
    // The six-hour rhythm runs from the card's start, not from the first check.
    await advance(checkIntervalMs - firstCheckDelayMs - 1);
    expect(service.updateCheck).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(service.updateCheck).toHaveBeenCalledTimes(2);
    await advance(checkIntervalMs);
    expect(service.updateCheck).toHaveBeenCalledTimes(3);
    expect(bridge.shellShowWindow).not.toHaveBeenCalled();
  });

  it("brings the window forward on an automatic find only while no lock is engaged", async () => {
    service.updateCheck.mockResolvedValue(update030);
    prompt = false;
    await mount();
    await advance(firstCheckDelayMs);
    expect(dialog()).not.toBeNull();
    expect(calls.order).toEqual([]);
    expect(log.writeLog).toHaveBeenCalledWith("info", "update available: 0.3.0");

    // "Later", then the next six-hourly firing offers it again, now with no lock.
    fireEvent.click(button("পরে"));
    await settle();
    expect(dialog()).toBeNull();
    expect(hint()?.textContent).toBe("অ্যাপ চালু হলে নিজে থেকেই একবার দেখে নেয়; নতুন কিছু এলে জানাবে।");
    prompt = true;
    await advance(checkIntervalMs - firstCheckDelayMs);
    expect(dialog()).not.toBeNull();
    expect(calls.order).toEqual(["show", "focus"]);
  });

  it("never moves the window for a manual find", async () => {
    await mountWithDialog();
    expect(bridge.shellShowWindow).not.toHaveBeenCalled();
    expect(bridge.shellFocusWindow).not.toHaveBeenCalled();
    expect(hint()?.textContent).toBe("নতুন সংস্করণ ০.৩.০ পাওয়া গেছে।");
  });

  it("skips automatic firings while the dialog waits for the user", async () => {
    await mountWithDialog();
    await advance(checkIntervalMs * 2);
    expect(service.updateCheck).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog open against Escape and clicks beside it", async () => {
    await mountWithDialog();
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(document.querySelector(".uoverlay")!);
    await settle();
    expect(dialog()).not.toBeNull();
    expect(dialog()!.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByText("এখন ০.২.৬")).toBeTruthy();
  });

  it("shows trimmed notes with their line breaks, and no notes block for white space", async () => {
    await mountWithDialog();
    expect(document.querySelector(".unotes")?.textContent).toBe("নতুন কী\nআরও");
    cleanup();
    await mountWithDialog({ ...update030, body: " \n\t " });
    expect(document.querySelector(".unotes")).toBeNull();
  });

  it("stays at 0 % without a size until Finished, then shows a full bar and restarts", async () => {
    const install = controlledInstall();
    await mountWithDialog();
    fireEvent.keyDown(button("এখনই আপডেট করুন"), { key: "Enter" });
    await settle();
    expect(service.updateDownloadAndInstall).toHaveBeenCalledWith(update030, expect.any(Function));
    await install.emit({ event: "Started", data: {} });
    await install.emit({ event: "Progress", data: { chunkLength: 5000 } });
    expect(document.querySelector(".uptext")?.textContent).toBe("নামছে… ০%");
    expect((document.querySelector(".ufill") as HTMLElement).style.width).toBe("0%");
    expect(screen.queryByRole("button", { name: "পরে" })).toBeNull();
    await install.emit({ event: "Finished" });
    expect(document.querySelector(".uptext")?.textContent).toBe(
      "বসানো হচ্ছে — অ্যাপ নিজে থেকেই আবার চালু হবে…",
    );
    expect((document.querySelector(".ufill") as HTMLElement).style.width).toBe("100%");
    expect(bridge.appRestart).not.toHaveBeenCalled();
    await install.finish();
    expect(bridge.appRestart).toHaveBeenCalledTimes(1);
  });

  it("rounds the percentage and never shows more than 100 %", async () => {
    const install = controlledInstall();
    await mountWithDialog();
    fireEvent.click(button("এখনই আপডেট করুন"));
    await install.emit({ event: "Started", data: { contentLength: 1000 } });
    await install.emit({ event: "Progress", data: { chunkLength: 125 } });
    expect(document.querySelector(".uptext")?.textContent).toBe("নামছে… ১৩%");
    await install.emit({ event: "Progress", data: { chunkLength: 700 } });
    await install.emit({ event: "Progress", data: { chunkLength: 700 } });
    expect(document.querySelector(".uptext")?.textContent).toBe("নামছে… ১০০%");
    expect((document.querySelector(".ufill") as HTMLElement).style.width).toBe("100%");
  });

  it("ends a failed install in the error hint and checks no more by itself until a manual check", async () => {
    const install = controlledInstall();
    await mountWithDialog();
    fireEvent.click(button("এখনই আপডেট করুন"));
    await install.emit({ event: "Started", data: { contentLength: 10 } });
    await install.finish("the update's signature does not match the downloaded file");
    expect(dialog()).toBeNull();
    expect(hint()?.className).toBe("uhint danger");
    expect(hint()?.textContent).toBe(" আপডেটের স্বাক্ষর মেলেনি — কিছুই বসানো হয়নি।");
    expect(hint()?.getAttribute("title")).toBe(
      "the update's signature does not match the downloaded file",
    );
    expect(document.querySelector(".udetail")?.textContent).toBe(
      "the update's signature does not match the downloaded file",
    );
    expect(log.writeLog).toHaveBeenCalledWith(
      "error",
      "update install failed: the update's signature does not match the downloaded file",
    );
    expect(bridge.appRestart).not.toHaveBeenCalled();

    await advance(checkIntervalMs * 2);
    expect(service.updateCheck).toHaveBeenCalledTimes(1);
    service.updateCheck.mockResolvedValue(null);
    fireEvent.click(checkButton());
    await settle();
    expect(hint()?.className).toBe("uhint ok");
    await advance(checkIntervalMs);
    expect(service.updateCheck).toHaveBeenCalledTimes(3);
  });

  it.each([
    [
      "the installation was refused: Failed to obtain authentication.",
      " আপডেট বসানোর অনুমতি মেলেনি — আগের সংস্করণই চলছে।",
    ],
    [
      "the installation failed: dpkg: error processing archive",
      " আপডেট বসানো যায়নি — আগের সংস্করণই চলছে।",
    ],
    [
      "no package installer on this system: PackageKit is not available (name unknown)",
      " এই কম্পিউটারে প্যাকেজ বসানোর ব্যবস্থা (PackageKit) নেই — আগের সংস্করণই চলছে।",
    ],
    [
      "the update is signed as version 0.2.0, not 9.9.9 as offered; nothing was installed",
      " আপডেটের সংস্করণ মেলেনি — কিছুই বসানো হয়নি।",
    ],
    [
      "cannot download the update: https://h/p: the transfer stalled: less than 1024 bytes a second for 30 s",
      " নামানো থেমে গেছে — সংযোগ খুব ধীর; পরে আবার চেষ্টা করুন।",
    ],
    [
      "cannot download the update: https://h/p: the package is larger than 1234 bytes",
      " আপডেটের আকার মেলেনি — কিছুই বসানো হয়নি।",
    ],
    [
      "cannot download the update: https://h/p: Could not resolve host: h",
      " নামানো যায়নি — ইন্টারনেট সংযোগ দেখে আবার চেষ্টা করুন।",
    ],
  ])("says what ended an install (%s) and shows the back end's text", async (text, line) => {
    const install = controlledInstall();
    await mountWithDialog();
    fireEvent.click(button("এখনই আপডেট করুন"));
    await install.emit({ event: "Finished" });
    await install.finish(text);
    expect(hint()?.textContent).toBe(line);
    expect(document.querySelector(".udetail")?.textContent).toBe(text);
    expect(bridge.appRestart).not.toHaveBeenCalled();
  });

  it("follows the installer's percentage while it installs", async () => {
    const install = controlledInstall();
    await mountWithDialog();
    fireEvent.click(button("এখনই আপডেট করুন"));
    await install.emit({ event: "Finished" });
    const fill = () => (document.querySelector(".ufill") as HTMLElement).style.width;
    await install.emit({ event: "Installing", data: { percent: 40 } });
    expect(fill()).toBe("40%");
    await install.emit({ event: "Installing", data: {} });
    expect(fill()).toBe("100%");
    expect(screen.queryByRole("button", { name: "বাতিল" })).toBeNull();
  });

  it("cancels a download back to idle, and the automatic checks go on", async () => {
    const install = controlledInstall();
    service.updateCheck.mockResolvedValue(update030);
    await mount();
    await advance(firstCheckDelayMs);
    fireEvent.click(button("এখনই আপডেট করুন"));
    await install.emit({ event: "Started", data: { contentLength: 1000 } });
    fireEvent.click(button("বাতিল"));
    expect(service.updateCancel).toHaveBeenCalledTimes(1);
    await install.finish("the download was cancelled");
    expect(dialog()).toBeNull();
    expect(hint()?.className).toBe("uhint");
    expect(log.writeLog).not.toHaveBeenCalledWith("error", expect.anything());
    await advance(checkIntervalMs);
    expect(service.updateCheck).toHaveBeenCalledTimes(2);
  });

  it("offers the verified package to a program the package manager did not install", async () => {
    const install = controlledInstall();
    await mountWithDialog();
    fireEvent.click(button("এখনই আপডেট করুন"));
    await install.emit({ event: "Finished" });
    await install.finish(undefined, { offered: "/home/u/.cache/x/tarvelin_0.3.0.deb" });
    expect(dialog()).toBeNull();
    expect(hint()?.textContent).toContain("প্যাকেজ ম্যানেজার দিয়ে বসান");
    expect(document.querySelector(".upath")?.textContent).toBe(
      "/home/u/.cache/x/tarvelin_0.3.0.deb",
    );
    expect(bridge.appRestart).not.toHaveBeenCalled();
  });

  it("in a build without an update server says updates are off and never checks", async () => {
    build.off = true;
    await mount();
    expect(hint()?.textContent).toBe("এই বিল্ডে আপডেট বন্ধ — নতুন সংস্করণ খোঁজা হয় না।");
    expect(screen.queryByRole("button", { name: "নতুন সংস্করণ খুঁজুন" })).toBeNull();
    await advance(checkIntervalMs * 2);
    expect(service.updateCheck).not.toHaveBeenCalled();
    expect(screen.getByText("এখনকার সংস্করণ ০.২.৬")).toBeTruthy();
  });

  it("reports a failed check with its text as the tooltip and in the log", async () => {
    service.updateCheck.mockRejectedValue("the update manifest is not valid JSON");
    await mount();
    await advance(firstCheckDelayMs);
    expect(hint()?.className).toBe("uhint danger");
    expect(hint()?.getAttribute("title")).toBe("the update manifest is not valid JSON");
    expect(log.writeLog).toHaveBeenCalledWith(
      "error",
      "update check failed: the update manifest is not valid JSON",
    );
  });

  it("turns a failure to bring the window forward into the error state", async () => {
    service.updateCheck.mockResolvedValue(update030);
    bridge.shellShowWindow.mockRejectedValueOnce("window not found: main");
    await mount();
    await advance(firstCheckDelayMs);
    expect(dialog()).toBeNull();
    expect(hint()?.getAttribute("title")).toBe("window not found: main");
  });

  it("ignores the check button while a check runs, and answers Enter and Space", async () => {
    let answer: (u: Update | null) => void = () => {};
    service.updateCheck.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await mount();
    fireEvent.keyDown(checkButton(), { key: " " });
    await settle();
    expect(hint()?.textContent).toBe("খোঁজা হচ্ছে…");
    expect(checkButton().getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(checkButton());
    fireEvent.keyDown(checkButton(), { key: "Enter" });
    expect(service.updateCheck).toHaveBeenCalledTimes(1);
    await act(async () => answer(null));
    expect(checkButton().getAttribute("aria-disabled")).toBe("false");
  });
});
