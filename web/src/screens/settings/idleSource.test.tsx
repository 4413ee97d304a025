// The break card says so when the desktop gives no idle time: breaks then count all time as work.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSettingsCopy } from "../../engine/records";

const bridge = vi.hoisted(() => ({ inShell: true, isAndroid: false }));
vi.mock("../../shell/bridge", () => bridge);
const wrappers = vi.hoisted(() => ({ idleSeconds: vi.fn(async () => 0) }));
vi.mock("../../shell/wrappers", () => wrappers);

import { BreakRuleCard } from "./BreakRuleCard";

const LINE = /কি-বোর্ড\/মাউস চলার খবর দেয় না/;
const meter = { on: true, title: "", line: "", fill: 0 };

async function mount() {
  render(
    <BreakRuleCard
      rule={defaultSettingsCopy().breakRule}
      meter={meter}
      updateRule={() => {}}
      onPreview={() => {}}
      onBreakNow={() => {}}
    />,
  );
  await act(async () => {});
}

afterEach(() => {
  cleanup();
  bridge.inShell = true;
  bridge.isAndroid = false;
});

describe("the break card's idle-source line", () => {
  it.each([
    { what: "no idle source (-1)", idle: -1, inShell: true, shown: true },
    { what: "an idle time of 0", idle: 0, inShell: true, shown: false },
    { what: "an idle time of 300 s", idle: 300, inShell: true, shown: false },
    { what: "outside the shell, where nothing is asked", idle: -1, inShell: false, shown: false },
  ])("$what: shown $shown", async ({ idle, inShell, shown }) => {
    bridge.inShell = inShell;
    wrappers.idleSeconds.mockResolvedValue(idle);
    await mount();
    expect(screen.queryByText(LINE) !== null).toBe(shown);
  });
});
