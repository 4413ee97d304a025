import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastScreen } from "./ToastScreen";

const wrappers = vi.hoisted(() => ({ hideToast: vi.fn<() => Promise<void>>() }));
vi.mock("../../shell/wrappers", () => wrappers);

const T0 = 1_700_000_000_000;

function mount(search: string) {
  window.history.replaceState(null, "", `/${search}`);
  return render(<ToastScreen />);
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

const second = (c: HTMLElement) => c.querySelector(".tt-body i")!.textContent;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  wrappers.hideToast.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

describe("ToastScreen", () => {
  it("lays out the icon tile and the two lines", () => {
    const { container } = mount(`?screen=toast&until=${T0 + 61_000}`);
    const toast = container.firstElementChild!;
    expect(toast.className).toBe("toast");
    expect(toast.querySelector(".tt-ic > svg")).not.toBeNull();
    expect(toast.querySelector(".tt-body > b")!.textContent).toBe("বিরতি আসছে");
    expect(second(container)).toBe("০১:০১ পরে বিরতি — কাজটা গুছিয়ে নিন");
  });

  it.each([
    [61_000, "০১:০১"],
    [60_000, "০১:০০"],
    [59_001, "০১:০০"],
    [3_600_000, "০১:০০:০০"],
  ])("with %i ms to go begins with %s", (ms, text) => {
    const { container } = mount(`?screen=toast&until=${T0 + ms}`);
    expect(second(container)).toBe(`${text} পরে বিরতি — কাজটা গুছিয়ে নিন`);
  });

  it.each(["?screen=toast", "?screen=toast&until=", "?screen=toast&until=soon"])(
    "for %s shows zero and never closes",
    async (search) => {
      const { container } = mount(search);
      await advance(5000);
      expect(second(container)!.startsWith("০০:০০ ")).toBe(true);
      expect(wrappers.hideToast).not.toHaveBeenCalled();
    },
  );

  it("asks to close at mount and on every refresh once the moment has passed", async () => {
    const { container } = mount(`?screen=toast&until=${T0 - 1}`);
    expect(second(container)!.startsWith("০০:০০ ")).toBe(true);
    expect(wrappers.hideToast).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 4; i++) await advance(250);
    expect(wrappers.hideToast).toHaveBeenCalledTimes(5);
  });

  it("counts down and asks to close when the moment comes", async () => {
    const { container } = mount(`?screen=toast&until=${T0 + 2000}`);
    await advance(1000);
    expect(second(container)!.startsWith("০০:০১ ")).toBe(true);
    await advance(750);
    expect(wrappers.hideToast).not.toHaveBeenCalled();
    await advance(250);
    expect(second(container)!.startsWith("০০:০০ ")).toBe(true);
    expect(wrappers.hideToast).toHaveBeenCalledTimes(1);
  });

  it("stops refreshing when unmounted", async () => {
    const { unmount } = mount(`?screen=toast&until=${T0 - 1}`);
    unmount();
    await advance(1000);
    expect(wrappers.hideToast).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
