// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  isSlowAnimation,
  slowAnimationFps,
  slowDownAnimations,
  watchSlowAnimations,
} from "./slowAnimations";

function element(html: string, selector: string): Element {
  document.body.innerHTML = html;
  return document.querySelector(selector)!;
}

function rated(fields: Record<string, unknown>) {
  return { frameRate: "auto", effect: null, ...fields };
}

describe("slow animations", () => {
  it("picks the drift and the progress bar's glide, and nothing else", () => {
    const bar = element(
      '<div class="lk-bar"><i></i></div><div class="bm-bar"><i></i></div><i class="fill"></i>',
      ".lk-bar i",
    );
    const meter = document.querySelector(".bm-bar i")!;
    const fill = document.querySelector(".fill")!;
    const cases: [Record<string, unknown>, boolean][] = [
      [{ animationName: "drift" }, true],
      [{ animationName: "verseIn" }, false],
      [{ transitionProperty: "width", effect: { target: bar } }, true],
      [{ transitionProperty: "width", effect: { target: meter } }, true],
      [{ transitionProperty: "background", effect: { target: bar } }, false],
      [{ transitionProperty: "width", effect: { target: fill } }, false],
      [{ transitionProperty: "width", effect: null }, false],
    ];
    for (const [fields, slow] of cases)
      expect(isSlowAnimation(rated(fields) as never), JSON.stringify(fields)).toBe(slow);
  });

  it("sets the lower rate only where the engine offers frame rates", () => {
    const drift = rated({ animationName: "drift" });
    const verse = rated({ animationName: "verseIn" });
    const unrated = { animationName: "drift", effect: null };
    const doc = { getAnimations: () => [drift, verse, unrated] as unknown as Animation[] };
    expect(slowDownAnimations(doc)).toBe(1);
    expect(drift.frameRate).toBe(slowAnimationFps);
    expect(verse.frameRate).toBe("auto");
    expect("frameRate" in unrated).toBe(false);
  });

  it("catches animations that start later, until stopped", () => {
    const started: Record<string, unknown>[] = [];
    const doc = document as Document & { getAnimations(): Animation[] };
    const original = doc.getAnimations;
    doc.getAnimations = () => started as unknown as Animation[];
    try {
      const stop = watchSlowAnimations(doc);
      const glide = rated({ animationName: "drift" });
      started.push(glide);
      doc.dispatchEvent(new Event("animationstart"));
      expect(glide.frameRate).toBe(slowAnimationFps);

      stop();
      const late = rated({ animationName: "drift" });
      started.push(late);
      doc.dispatchEvent(new Event("transitionrun"));
      expect(late.frameRate).toBe("auto");
    } finally {
      doc.getAnimations = original;
    }
  });
});
