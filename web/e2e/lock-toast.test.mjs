// The lock and break-warning screens in a real browser, from the built page in browser mode.
// Needs a build first: cd web && npx vite build. Screenshots go to web/e2e-output/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchBrowser, outDir } from "./support.mjs";

let browser;

before(async () => {
  browser = await launchBrowser("tarvelin-chromium-");
});

after(async () => {
  await browser?.close();
});

async function open(path, width, height) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(browser.base + path);
  page.errors = errors;
  return page;
}

async function shot(page, name) {
  const file = join(outDir, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
}

/** The installed fonts that actually drew a node's text. */
async function fontsOf(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument");
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  await cdp.detach();
  return fonts.map((f) => f.familyName);
}

const text = (page, sel) => page.locator(sel).first().textContent();
const box = (page, sel) => page.locator(sel).first().boundingBox();
const style = (page, sel, prop) =>
  page
    .locator(sel)
    .first()
    .evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), prop);

describe("lock screen, prayer demonstration", () => {
  test("1920 × 1080: pill, countdown, bar, verse, dots and control", async () => {
    const page = await open("index.html?screen=lock", 1920, 1080);
    await page.locator(".lk-verse").waitFor();
    await page.waitForTimeout(900); // let the card's entry animation finish
    await shot(page, "lock-prayer-1920x1080");

    assert.equal(await text(page, ".lk-pill"), "মাগরিব-এর সময়");
    assert.match(await text(page, ".lk-count"), /^১[৫৬]:[০-৯]{2}$/);
    assert.equal(await text(page, ".lk-count-cap"), "পর্দা খুলবে এই সময় পরে");
    assert.equal(await text(page, ".esc span"), "জরুরি — ১০ সেকেন্ড ধরে থাকুন");
    assert.equal(await page.locator(".lk-dots i").count(), 10);
    assert.equal(await page.locator(".lk-dots i.on").count(), 1);
    assert.equal(await page.locator(".lk-sign, .lk-note, .lk-sub").count(), 0);

    const lock = await box(page, ".lock");
    assert.deepEqual([lock.width, lock.height], [1920, 1080]);
    const bar = await box(page, ".lk-bar");
    assert.equal(bar.width, 560);
    assert.ok(Math.abs(bar.x + bar.width / 2 - 960) < 1, "bar centred");
    const fill = await box(page, ".lk-bar i");
    assert.ok(fill.width > 25 && fill.width < 45, `1 of 17 minutes elapsed: ${fill.width}`);
    assert.equal((await box(page, ".lk-verse")).width, 920);
    assert.equal(await style(page, ".lk-verse", "padding"), "22px 24px");

    assert.deepEqual(await fontsOf(page, ".lk-pill"), ["Noto Sans Bengali"]);
    assert.ok((await fontsOf(page, ".lk-bn")).includes("Noto Sans Bengali"));
    assert.ok((await fontsOf(page, ".lk-ar")).includes("Noto Naskh Arabic"));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("keeps the light palette under a dark system scheme, and hidden stays hidden", async () => {
    const page = await open("index.html?screen=lock", 800, 600);
    await page.emulateMedia({ colorScheme: "dark" });
    await page.locator(".lk-count").waitFor();
    assert.equal(await style(page, "body", "background-color"), "rgb(242, 246, 253)");
    assert.equal(await style(page, "body", "color"), "rgb(15, 23, 42)");
    const shown = await page.evaluate(() => {
      const el = document.createElement("div");
      el.className = "lk-foot";
      el.hidden = true;
      document.querySelector(".lock").append(el);
      return getComputedStyle(el).display;
    });
    assert.equal(shown, "none");
    await page.close();
  });

  test("cancels reload, close and print keys and the context menu, nothing else", async () => {
    const page = await open("index.html?screen=lock", 800, 600);
    await page.locator(".lk-count").waitFor();
    await page.evaluate(() => {
      window.seen = [];
      window.addEventListener("keydown", (e) => window.seen.push([e.key, e.defaultPrevented]));
      window.addEventListener("contextmenu", (e) => window.seen.push(["menu", e.defaultPrevented]));
    });
    for (const key of ["Control+Shift+R", "Control+p", "F5", "a", "Alt+r", "F12"]) {
      await page.keyboard.press(key);
    }
    await page.mouse.click(400, 100, { button: "right" });
    const seen = Object.fromEntries(
      (await page.evaluate(() => window.seen)).filter(
        ([k]) => !["Control", "Shift", "Alt"].includes(k),
      ),
    );
    assert.deepEqual(seen, {
      R: true,
      p: true,
      F5: true,
      a: false,
      r: false,
      F12: false,
      menu: true,
    });
    await page.close();
  });
});

describe("lock screen, break demonstration", () => {
  test("1920 × 1080: about four minutes, work line, note, signature; rotates every 5 s", async () => {
    const page = await open("index.html?screen=lock&kind=break", 1920, 1080);
    await page.locator(".lk-verse").waitFor();
    await page.waitForTimeout(900);
    await shot(page, "lock-break-1920x1080");

    assert.equal(await page.locator(".lock.brk").count(), 1);
    assert.equal(await text(page, ".lk-pill"), "বাধ্যতামূলক বিরতি");
    assert.equal(await text(page, ".lk-sub"), "একটানা ৬০ মিনিট কাজ হয়েছে");
    assert.match(await text(page, ".lk-count"), /^০[৩৪]:[০-৯]{2}$/);
    assert.equal(await text(page, ".esc span"), "৫ মিনিট পেছাতে ১০ সেকেন্ড ধরুন");
    assert.equal(await text(page, ".lk-note"), "আর ২ বার পেছানো যাবে, তারপর বিরতি বাধ্যতামূলক");
    assert.equal(await text(page, ".lk-sign"), "তারভেলিন · Ostrel Software LTD");
    assert.deepEqual(await fontsOf(page, ".lk-tip-t"), ["Noto Sans Bengali"]);

    const first = await text(page, ".lk-tip-t");
    const accent = await style(page, ".lock", "--vaccent");
    await page.waitForFunction(
      (t) => document.querySelector(".lk-tip-t")?.textContent !== t,
      first,
      {
        timeout: 6000,
      },
    );
    assert.notEqual(await style(page, ".lock", "--vaccent"), accent);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a hold keeps its pointer when it leaves the control, and completing it changes nothing", async () => {
    const page = await open("index.html?screen=lock&kind=break", 1280, 800);
    await page.locator(".esc").waitFor();
    const esc = await box(page, ".esc");
    await page.mouse.move(esc.x + esc.width / 2, esc.y + esc.height / 2);
    await page.mouse.down();
    await page.mouse.move(50, 50, { steps: 5 });
    await page.waitForTimeout(3200);
    assert.equal(await page.locator(".esc.holding").count(), 1);
    assert.match(await text(page, ".esc span"), /^ধরে রাখুন… [৬৭]$/);
    const fill = await box(page, ".esc i.fill");
    assert.ok(fill.width > 0, "fill grows");
    await shot(page, "lock-break-holding");
    await page.waitForTimeout(7300);
    assert.equal(await page.locator(".esc.holding").count(), 0);
    assert.equal(await text(page, ".esc span"), "৫ মিনিট পেছাতে ১০ সেকেন্ড ধরুন");
    await page.mouse.up();
    assert.equal(await page.locator(".lock.brk .lk-count").count(), 1);
    await page.close();
  });
});

describe("lock screen in a narrow window", () => {
  for (const kind of ["prayer", "break"]) {
    test(`560 px wide, ${kind}: tighter card, no dots, nothing spills over`, async () => {
      const page = await open(`index.html?screen=lock&kind=${kind}`, 560, 900);
      await page.locator(".lk-verse").waitFor();
      await page.waitForTimeout(900);
      await shot(page, `lock-${kind}-560`);
      assert.equal(await style(page, ".lk-dots", "display"), "none");
      assert.equal(await style(page, ".lk-verse", "padding"), "16px 14px");
      for (const sel of [".lk-top", ".lk-bar", ".lk-verse", ".esc"]) {
        const b = await box(page, sel);
        assert.ok(b.x >= 0 && b.x + b.width <= 560, `${sel} inside the window`);
      }
      const count = await style(page, ".lk-count", "font-size");
      assert.equal(count, "50.4px"); // 9vw
      await page.close();
    });
  }
});

describe("lock screen under a stand-in shell bridge", () => {
  // The page's own bridge path: payload text from lock_payload, the record to lock_emergency.
  async function openWithBridge(payload, width, height) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height });
    await page.addInitScript((text) => {
      window.calls = [];
      window.__TARVELIN__ = {
        label: "lock-0",
        invoke: async (name, args) => {
          window.calls.push([name, args]);
          return name === "lock_payload" ? text : null;
        },
      };
    }, JSON.stringify(payload));
    await page.goto(browser.base + "index.html");
    return page;
  }

  test("a break that cannot be escaped shows the compulsory label and no control", async () => {
    const now = Date.now();
    const page = await openWithBridge(
      {
        kind: "break",
        prayerName: "বিরতি",
        startsAt: now,
        endsAt: now + 300_000,
        verseRotateSec: 18,
        emergencyHoldMs: 10000,
        canEscape: false,
        workedMin: 45,
        postponeMin: 5,
        postponesLeft: 0,
      },
      1920,
      1080,
    );
    await page.locator(".lk-hard").waitFor();
    await page.waitForTimeout(900);
    await shot(page, "lock-break-compulsory-1920x1080");
    assert.equal(await page.locator(".esc, .lk-note").count(), 0);
    assert.equal(await text(page, ".lk-hard"), " বিরতি বাধ্যতামূলক — পর্দা নিজেই খুলে যাবে");
    assert.equal(await text(page, ".lk-sub"), "একটানা ৪৫ মিনিট কাজ হয়েছে");
    await page.close();
  });

  test("a completed hold sends the lock's end and name", async () => {
    const now = Date.now();
    const payload = {
      kind: "prayer",
      prayerName: "আসর",
      startsAt: now - 600_000,
      endsAt: now + 900_000,
      verseRotateSec: 18,
      emergencyHoldMs: 1500,
    };
    const page = await openWithBridge(payload, 1280, 800);
    await page.locator(".esc").waitFor();
    assert.equal(await text(page, ".esc span"), "জরুরি — ২ সেকেন্ড ধরে থাকুন");
    await page.locator(".esc").hover();
    await page.mouse.down();
    await page.waitForTimeout(1800);
    await page.mouse.up();
    const calls = await page.evaluate(() => window.calls);
    assert.deepEqual(calls, [
      ["lock_payload", {}],
      ["lock_emergency", { until: payload.endsAt, prayer: "আসর" }],
    ]);
    await page.close();
  });
});

describe("break-warning screen", () => {
  test("330 × 64: tile and two lines, counting down", async () => {
    const until = Date.now() + 61_500;
    // What the countdown may show while it is read: the whole seconds left at the start and at
    // the end of the read, and the one before (a tick is up to a second late), however slow the
    // machine is.
    const bengali = (n) =>
      String(n)
        .padStart(2, "0")
        .replace(/[0-9]/g, (d) => "০১২৩৪৫৬৭৮৯"[d]);
    const readCountdown = async () => {
      const first = Math.ceil((until - Date.now()) / 1000);
      const shown = await text(page, ".tt-body i");
      const last = Math.ceil((until - Date.now()) / 1000);
      const allowed = [];
      for (let left = first + 1; left >= last; left--) {
        allowed.push(`${bengali(Math.floor(left / 60))}:${bengali(left % 60)}`);
      }
      const clock = shown.split(" ")[0];
      assert.ok(allowed.includes(clock), `${shown} shows none of ${allowed.join(", ")}`);
      return clock;
    };
    const page = await open(`index.html?screen=toast&until=${until}`, 330, 64);
    await page.locator(".toast").waitFor();
    await shot(page, "toast-330x64");
    assert.equal(await text(page, ".tt-body b"), "বিরতি আসছে");
    assert.match(await text(page, ".tt-body i"), /^০[০১]:[০-৯]{2} পরে বিরতি — কাজটা গুছিয়ে নিন$/);
    const shownFirst = await readCountdown();
    assert.deepEqual(await box(page, ".toast"), { x: 0, y: 0, width: 330, height: 64 });
    const tile = await box(page, ".tt-ic");
    assert.deepEqual([tile.width, tile.height], [32, 32]);
    assert.equal(await style(page, ".tt-body i", "font-style"), "normal");
    const body = await box(page, ".tt-body");
    assert.ok(body.y >= 10 && body.y + body.height <= 54, "both lines inside the padding");
    const line = await page.locator(".tt-body i").evaluate((e) => [e.scrollWidth, e.clientWidth]);
    assert.ok(line[0] <= line[1] + 1, "second line fits");
    assert.deepEqual(await fontsOf(page, ".tt-body b"), ["Noto Sans Bengali"]);
    await page.waitForTimeout(1300);
    assert.notEqual(await readCountdown(), shownFirst, "counting down");
    await page.close();
  });

  test("a moment already past shows zero and stays, with no shell to close it", async () => {
    const page = await open(`index.html?screen=toast&until=${Date.now() - 5000}`, 330, 64);
    await page.locator(".toast").waitFor();
    await page.waitForTimeout(600);
    assert.match(await text(page, ".tt-body i"), /^০০:০০ /);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
