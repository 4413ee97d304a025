import { afterEach, describe, expect, it } from "vitest";
import { updateCheck, updateDownloadAndInstall, type DownloadEvent, type Update } from "./updater";

interface Pending {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A shell bridge whose answers the test gives one by one. */
function fakeBridge() {
  const pending: Pending[] = [];
  window.__TARVELIN__ = {
    label: "main",
    invoke: (name, args) =>
      new Promise((resolve, reject) => pending.push({ name, args, resolve, reject })),
  };
  const take = async (name: string) => {
    await Promise.resolve();
    const index = pending.findIndex((p) => p.name === name);
    expect(index, `a pending ${name}`).toBeGreaterThanOrEqual(0);
    return pending.splice(index, 1)[0];
  };
  return { pending, take };
}

const update: Update = {
  rid: 7,
  version: "0.3.0",
  currentVersion: "0.2.6",
  date: null,
  body: null,
};

afterEach(() => {
  delete (window as { __TARVELIN__?: unknown }).__TARVELIN__;
});

describe("update service calls", () => {
  it("checks with the updater's check operation", async () => {
    const shell = fakeBridge();
    const checked = updateCheck();
    (await shell.take("updater|check")).resolve(null);
    await expect(checked).resolves.toBeNull();
  });

  it("delivers every channel event in order before a failure settles the install", async () => {
    const shell = fakeBridge();
    const events: DownloadEvent[] = [];
    let settled = false;
    const install = updateDownloadAndInstall(update, (e) => events.push(e)).finally(() => {
      settled = true;
    });
    const started = await shell.take("updater|download_and_install");
    expect(started.args.rid).toBe(7);
    const channel = started.args.channel as string;
    expect(channel).toMatch(/^[A-Za-z0-9_-]{1,64}$/);

    const first = await shell.take("channel|fetch");
    expect(first.args).toEqual({ id: channel });
    first.resolve({
      messages: [
        { event: "Started", data: { contentLength: 10 } },
        { event: "Progress", data: { chunkLength: 10 } },
      ],
      closed: false,
    });
    // The answer may come before the last events: the install waits for the channel's end.
    started.reject("the update's signature does not match the downloaded file");
    const last = await shell.take("channel|fetch");
    await Promise.resolve();
    expect(settled).toBe(false);
    last.resolve({ messages: [{ event: "Finished" }], closed: true });
    await expect(install).rejects.toBe("the update's signature does not match the downloaded file");
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress", "Finished"]);
  });

  it("gives each install a channel of its own", async () => {
    const shell = fakeBridge();
    void updateDownloadAndInstall(update, () => {});
    void updateDownloadAndInstall(update, () => {});
    const a = await shell.take("updater|download_and_install");
    const b = await shell.take("updater|download_and_install");
    expect(a.args.channel).not.toBe(b.args.channel);
  });
});
