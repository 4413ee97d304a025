// The settings screen in a real browser, from the built page in browser mode, at the window
// sizes where its layout changes. Needs a build first: cd web && npx vite build.
// Screenshots go to web/e2e-output/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchBrowser, outDir } from "./support.mjs";

let browser;

before(async () => {
  browser = await launchBrowser("tarvelin-settings-chromium-");
});

after(async () => {
  await browser?.close();
});

// One emergency entry and a Tuesday-only prayer, so the log and off chips are on screen.
const storedSettings = {
  emergencyLog: [{ at: Date.UTC(2026, 2, 9, 8, 5), prayer: "আসর" }],
  prayers: [
    { id: "fajr", name: "ফজর", time: "05:00", duration: 25, enabled: true, days: [] },
    { id: "dhuhr", name: "যোহর", time: "13:15", duration: 25, enabled: true, days: [2] },
    { id: "asr", name: "আসর", time: "16:30", duration: 20, enabled: false, days: [] },
  ],
};

async function open(name, width, height) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(browser.base + "index.html");
  await page.evaluate((s) => {
    localStorage.setItem("velmora:settings", JSON.stringify(s));
    localStorage.setItem(
      "velmora:breakState",
      JSON.stringify({ workedMs: 23 * 60000, postpones: 1, lastBreakAt: 0 }),
    );
  }, storedSettings);
  await page.reload();
  await page.waitForSelector(".prow");
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(outDir, `settings-${name}.png`), fullPage: true });
  assert.deepEqual(errors, []);
  return page;
}

/** Layout facts of the page, read in one go. */
function measure(page) {
  return page.evaluate(() => {
    const box = (el) => el && el.getBoundingClientRect();
    const row = document.querySelector(".prow");
    const name = box(row.querySelector(".pname"));
    const chips = box(row.querySelector(".days"));
    const columns = (sel) =>
      getComputedStyle(document.querySelector(sel)).gridTemplateColumns.split(" ").length;
    const topbar = box(document.querySelector(".topbar h1"));
    const status = box(document.querySelector(".topbar .status"));
    const hbtn = document.querySelector(".hbtn");
    return {
      captionShown: getComputedStyle(document.querySelector(".rhead")).display !== "none",
      chipsBelowName: chips.top >= name.bottom,
      chipsWidthShare: chips.width / box(row).width,
      optColumns: columns(".opts"),
      tileColumns: columns(".pgrid"),
      subShown: getComputedStyle(document.querySelector(".chead .sub")).display !== "none",
      statusOwnLine: status.top >= topbar.bottom,
      statusWidth: status.width / document.querySelector(".topbar").clientWidth,
      breakLabelShown: getComputedStyle(hbtn.querySelector(".lbl")).display !== "none",
      overflowX: document.documentElement.scrollWidth > window.innerWidth,
      logText: document.querySelector(".logrow").textContent,
    };
  });
}

describe("settings screen layouts", () => {
  test("1060 × 740: one-line prayer rows under their captions, four option columns", async () => {
    const page = await open("1060x740", 1060, 740);
    const m = await measure(page);
    assert.equal(m.captionShown, true);
    assert.equal(m.chipsBelowName, false);
    assert.equal(m.optColumns, 4);
    assert.equal(m.tileColumns, 3);
    assert.equal(m.subShown, true);
    assert.equal(m.statusOwnLine, false);
    assert.equal(m.breakLabelShown, true);
    assert.equal(m.overflowX, false);
    assert.doesNotMatch(m.logText, /[0-9]/);
    assert.match(m.logText, /২০২৬/);
    await page.close();
  });

  test("901 px: still one line per prayer with the caption row", async () => {
    const page = await open("901", 901, 740);
    const m = await measure(page);
    assert.equal(m.captionShown, true);
    assert.equal(m.chipsBelowName, false);
    assert.equal(m.optColumns, 4);
    assert.equal(m.overflowX, false);
    await page.close();
  });

  test("900 px: two lines per prayer, chips across the second, no captions", async () => {
    const page = await open("900", 900, 740);
    const m = await measure(page);
    assert.equal(m.captionShown, false);
    assert.equal(m.chipsBelowName, true);
    assert.ok(m.chipsWidthShare > 0.9, `chips take ${m.chipsWidthShare} of the row`);
    assert.equal(m.optColumns, 4);
    assert.equal(m.overflowX, false);
    await page.close();
  });

  test("560 px: no subtitles, the pill on its own line, icon-only header buttons", async () => {
    const page = await open("560", 560, 740);
    const m = await measure(page);
    assert.equal(m.subShown, false);
    assert.equal(m.statusOwnLine, true);
    assert.ok(m.statusWidth > 0.95, `the pill takes ${m.statusWidth} of the bar`);
    assert.equal(m.breakLabelShown, false);
    assert.equal(m.optColumns, 2);
    assert.equal(m.tileColumns, 1);
    assert.equal(m.overflowX, false);
    await page.close();
  });

  test("360 × 520, the window's minimum: one field per line", async () => {
    const page = await open("360x520", 360, 520);
    const m = await measure(page);
    assert.equal(m.optColumns, 1);
    assert.equal(m.tileColumns, 1);
    assert.equal(m.breakLabelShown, false);
    assert.equal(m.overflowX, false);
    await page.close();
  });
});

describe("settings screen behaviour in the browser", () => {
  test("an edit is kept in local storage after the autosave", async () => {
    const page = await open("edit", 1060, 740);
    await page.locator("#bw").fill("45");
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem("velmora:settings"))?.breakRule?.workMin === 45,
    );
    await page.reload();
    await page.waitForSelector(".prow");
    assert.equal(await page.locator("#bw").inputValue(), "45");
    await page.close();
  });

  test("the lock test outside the shell reports that no lock window opened", async () => {
    const page = await open("fault", 1060, 740);
    await page.getByRole("button", { name: "পরীক্ষা" }).first().click();
    await page.waitForSelector(".fault");
    assert.equal(
      await page.locator(".fault").textContent(),
      "লক চালু হয়নি: লক পর্দা তৈরি হয়নি (০টি উইন্ডো)",
    );
    await page.screenshot({ path: join(outDir, "settings-fault.png") });
    await page.close();
  });
});
