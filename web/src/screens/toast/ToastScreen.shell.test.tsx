import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastScreen } from "./ToastScreen";

const shell = vi.hoisted(() => ({ initial: null as string | null }));
vi.mock("../../shell/bridge", () => ({ inShell: true, shellInitialData: () => shell.initial }));
const wrappers = vi.hoisted(() => ({ hideToast: vi.fn<() => Promise<void>>() }));
vi.mock("../../shell/wrappers", () => wrappers);

const T0 = 1_700_000_000_000;

function mount(initial: string | null, search: string) {
  shell.initial = initial;
  window.history.replaceState(null, "", `/${search}`);
  return render(<ToastScreen />);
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

describe("ToastScreen in the program's window", () => {
  it("counts down to the moment it was opened with, whatever the address says", () => {
    const { container } = mount(String(T0 + 61_000), `?screen=toast&until=${T0 + 5_000}`);
    expect(second(container)).toBe("০১:০১ পরে বিরতি — কাজটা গুছিয়ে নিন");
  });

  it.each([
    ["no start data", null],
    ["start data that is no number", "soon"],
  ])("with %s shows zero and never closes", async (_case, initial) => {
    const { container } = mount(initial, `?screen=toast&until=${T0 + 5_000}`);
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(second(container)!.startsWith("০০:০০ ")).toBe(true);
    expect(wrappers.hideToast).not.toHaveBeenCalled();
  });
});
