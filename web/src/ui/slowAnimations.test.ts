// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import {
  driftFps,
  meterBarFps,
  slowAnimationRate,
  finishJumpedTransitions,
  slowDownAnimations,
  driftPosition,
  driftShape,
  fastestMove,
  stepDrift,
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
  it("slows the drift and the settings meter's glide, and nothing else", () => {
    const bar = element(
      '<div class="lock"><div class="lk-bar"><i></i></div><div class="lk-pill"></div></div>' +
        '<div class="bm-bar"><i></i></div><i class="fill"></i>',
      ".lk-bar i",
    );
    const lock = document.querySelector(".lock")!;
    const pill = document.querySelector(".lk-pill")!;
    const meter = document.querySelector(".bm-bar i")!;
    const fill = document.querySelector(".fill")!;
    const cases: [Record<string, unknown>, number | null][] = [
      [{ animationName: "drift" }, driftFps],
      [{ animationName: "verseIn" }, null],
      [{ transitionProperty: "width", effect: { target: bar } }, null],
      [{ transitionProperty: "width", effect: { target: meter } }, meterBarFps],
      [{ transitionProperty: "background-image", effect: { target: lock } }, null],
      [{ transitionProperty: "background-image", effect: { target: pill } }, null],
      [{ transitionProperty: "background-image", effect: { target: bar } }, null],
      [{ transitionProperty: "width", effect: { target: fill } }, null],
      [{ transitionProperty: "width", effect: null }, null],
    ];
    for (const [fields, rate] of cases)
      expect(slowAnimationRate(rated(fields) as never), JSON.stringify(fields)).toBe(rate);
  });

  it("sets the lower rate only where the engine offers frame rates", () => {
    const drift = rated({ animationName: "drift" });
    const verse = rated({ animationName: "verseIn" });
    const unrated = { animationName: "drift", effect: null };
    const doc = { getAnimations: () => [drift, verse, unrated] as unknown as Animation[] };
    expect(slowDownAnimations(doc)).toBe(1);
    expect(drift.frameRate).toBe(driftFps);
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
      expect(glide.frameRate).toBe(driftFps);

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

describe("stepped drift", () => {
  const sweep = { duration: 22000, direction: "alternate" };
  function drift(currentTime: number, timing: Record<string, unknown> | null = null) {
    return {
      animationName: "drift",
      currentTime: currentTime as number | null,
      playState: "running" as AnimationPlayState,
      effect: timing && {
        getTiming: () => timing,
        getKeyframes: () => [{ easing: "ease-in-out" }, { easing: "ease-in-out" }],
      },
      pause() {
        this.playState = "paused";
      },
    };
  }

  it("holds the drift and moves it by the timeline's advance from where it ran", () => {
    // Without a sweep to go by, every tick is a step.
    const glow = drift(4000);
    const doc = { getAnimations: () => [glow] as unknown as Animation[] };
    const steps = stepDrift(doc, 10000, null, 1000);
    expect(steps).toEqual({ origin: 6000, shown: 4000 });
    expect(glow.playState).toBe("paused");
    expect(glow.currentTime).toBe(4000);
    expect(stepDrift(doc, 11000, steps, 1000)).toEqual({ origin: 6000, shown: 5000 });
    expect(glow.currentTime).toBe(5000);
    expect(stepDrift(doc, 33500, steps, 1000)?.shown).toBe(27500);
    expect(glow.currentTime).toBe(27500);
  });

  it("takes up a held drift where it stands, without setting its time again", () => {
    // A page shown after a while hidden: its timeline jumped, the glow did not move.
    let sets = 0;
    const glow = drift(4000, sweep);
    let time: number | null = 4000;
    Object.defineProperty(glow, "currentTime", {
      get: () => time,
      set: (t: number | null) => {
        sets += 1;
        time = t;
      },
    });
    const doc = { getAnimations: () => [glow] as unknown as Animation[] };
    expect(stepDrift(doc, 10000, null, 1000)).toEqual({ origin: 6000, shown: 4000 });
    expect(stepDrift(doc, 250000, null, 1000)).toEqual({ origin: 246000, shown: 4000 });
    expect(sets).toBe(0);
    expect(glow.playState).toBe("paused");
  });

  it("holds the slow ends of the sweep over several ticks, no step longer than its fastest tick", () => {
    const glow = drift(0, sweep);
    const doc = { getAnimations: () => [glow] as unknown as Animation[] };
    const shape = driftShape(glow.effect as unknown as AnimationEffect)!;
    const limit = fastestMove(shape, 1000);
    // ease-in-out is steepest in the middle: 1.72 × the average move.
    expect(limit).toBeCloseTo(1.72 / 22, 3);
    let steps = stepDrift(doc, 0, null, 1000);
    const shown = [0];
    let lag = 0;
    for (let t = 1000; t <= 88000; t += 1000) {
      steps = stepDrift(doc, t, steps, 1000);
      if (steps!.shown !== shown[shown.length - 1]) shown.push(steps!.shown);
      expect(glow.currentTime).toBe(steps!.shown);
      lag = Math.max(lag, Math.abs(driftPosition(shape, t) - driftPosition(shape, steps!.shown)));
    }
    const moves = shown
      .slice(1)
      .map((t, i) => Math.abs(driftPosition(shape, t) - driftPosition(shape, shown[i])));
    expect(Math.max(...moves)).toBeLessThanOrEqual(limit + 1e-9);
    // Never farther from where it would be than one tick at its fastest.
    expect(lag).toBeLessThanOrEqual(limit + 1e-9);
    // Four sweeps of 22 ticks each: far fewer steps than ticks, every tick in the middle.
    expect(moves.length).toBeLessThan(88 * 0.7);
    expect(shown).toEqual(expect.arrayContaining([10000, 11000, 12000]));
  });

  it("keeps every step that short when ticks come up to half a tick late", () => {
    const glow = drift(0, sweep);
    const doc = { getAnimations: () => [glow] as unknown as Animation[] };
    const shape = driftShape(glow.effect as unknown as AnimationEffect)!;
    let steps = stepDrift(doc, 0, null, 1000);
    let last = 0;
    let most = 0;
    for (let t = 0, i = 0; t < 88000; i++) {
      t += [1000, 1450, 1200, 1000, 1300][i % 5];
      steps = stepDrift(doc, t, steps, 1000);
      most = Math.max(
        most,
        Math.abs(driftPosition(shape, steps!.shown) - driftPosition(shape, last)),
      );
      last = steps!.shown;
    }
    expect(most).toBeLessThanOrEqual(fastestMove(shape, 1000) * 1.45 + 1e-9);
    expect(most).toBeGreaterThan(0);
  });

  it("reads the sweep from the effect, and none from one it cannot follow", () => {
    const shape = driftShape(drift(0, sweep).effect as unknown as AnimationEffect)!;
    expect([0, 5500, 11000, 22000, 33000, 44000].map((t) => driftPosition(shape, t))).toEqual([
      0,
      expect.closeTo(0.129, 2),
      expect.closeTo(0.5, 6),
      1,
      expect.closeTo(0.5, 6),
      0,
    ]);
    expect(driftShape(null)).toBeNull();
    const odd = {
      getTiming: () => sweep,
      getKeyframes: () => [{ easing: "steps(4)" }, { easing: "steps(4)" }],
    } as unknown as AnimationEffect;
    expect(driftShape(odd)).toBeNull();
  });

  it("does nothing without a drift or before it has a time", () => {
    expect(stepDrift({ getAnimations: () => [] }, 1000, null, 1000)).toBeNull();
    const pending = drift(0);
    pending.currentTime = null;
    expect(
      stepDrift({ getAnimations: () => [pending] as unknown as Animation[] }, 1000, null, 1000),
    ).toBeNull();
    expect(pending.playState).toBe("running");
  });
});

describe("jumped transitions", () => {
  const start = "linear-gradient(rgb(7, 26, 58), rgb(0, 0, 0))";
  const end = "linear-gradient(rgb(42, 28, 4), rgb(0, 0, 0))";

  function transition(target: Element, currentTime: number, duration = 1400) {
    return {
      transitionProperty: "background-image",
      currentTime,
      finished: false,
      effect: {
        target,
        pseudoElement: null,
        getTiming: () => ({ duration }),
        getKeyframes: () => [
          { offset: 0, backgroundImage: start },
          { offset: 1, backgroundImage: end },
        ],
      },
      finish() {
        this.finished = true;
      },
    };
  }

  it("finishes a transition that shows its end value early, and only that", () => {
    const el = element('<div class="lock"></div>', ".lock");
    const showing = (value: string) => () => ({ getPropertyValue: () => value }) as never;
    const cases: [ReturnType<typeof transition>, string, boolean][] = [
      [transition(el, 27), end, true],
      [transition(el, 27), start, false],
      [transition(el, 27), "linear-gradient(rgb(20, 27, 30), rgb(0, 0, 0))", false],
      [transition(el, 900), end, false],
      [transition(el, 27, 0), end, false],
    ];
    for (const [t, shown, finished] of cases) {
      const doc = { getAnimations: () => [t] as unknown as Animation[] };
      expect(finishJumpedTransitions(doc, showing(shown))).toBe(finished ? 1 : 0);
      expect(t.finished).toBe(finished);
    }
  });

  it("looks again a little after a transition starts, when it has had time to jump", () => {
    vi.useFakeTimers();
    const el = element('<div class="lock"></div>', ".lock");
    const doc = document as Document & { getAnimations(): Animation[] };
    const original = doc.getAnimations;
    const running = transition(el, 0);
    doc.getAnimations = () => (running.finished ? [] : [running]) as unknown as Animation[];
    try {
      const stop = watchSlowAnimations(doc);
      el.setAttribute("style", `background-image: ${start}`);
      doc.dispatchEvent(new Event("transitionrun"));
      expect(running.finished).toBe(false);
      // A frame or two in it shows its end value already.
      running.currentTime = 27;
      el.setAttribute("style", `background-image: ${end}`);
      vi.advanceTimersByTime(60);
      expect(running.finished).toBe(true);
      stop();
    } finally {
      doc.getAnimations = original;
      vi.useRealTimers();
    }
  });
});
