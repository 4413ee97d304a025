// Painted in software, every frame of a page costs milliseconds, and tens of them for a
// full-screen lock page. Animations that move little per frame ask for fewer frames where the
// engine lets an animation choose its frame rate; each rate is the lowest whole one at which
// no two successive frames differ by more than a level or two of colour, or a pixel or two.
// Everything else (the verse's entrance, the hold control's fill) keeps the full rate.
// A transition that shows its end value from its first frame (the engine does not interpolate
// the lock's gradients) is finished at once: its remaining frames would repaint the same pixels.

/** The lock background's glow: at most 2 levels a second at its fastest. The lock screen
 * steps it itself with its clock (`stepDrift`), so its frame is the countdown's. */
export const driftFps = 1;
/** The settings screen's break meter. */
export const meterBarFps = 4;

interface RatedAnimation {
  frameRate?: unknown;
  animationName?: string;
  transitionProperty?: string;
  effect: AnimationEffect | null;
}

/** The frame rate an animation asks for, or null to keep the engine's. */
export function slowAnimationRate(animation: RatedAnimation): number | null {
  if (animation.animationName === "drift") return driftFps;
  const target = (animation.effect as KeyframeEffect | null)?.target;
  if (!(target instanceof Element)) return null;
  if (animation.transitionProperty === "width") {
    if (target.matches(".bm-bar i")) return meterBarFps;
    return null;
  }
  return null;
}

interface RunningTransition {
  transitionProperty?: string;
  currentTime: CSSNumberish | null;
  effect: AnimationEffect | null;
  finish(): void;
}

type Styles = (element: Element, pseudo: string | null) => CSSStyleDeclaration;

/** Whether the transition already shows its end value with less than half of it run. */
export function hasJumped(transition: RunningTransition, styles: Styles): boolean {
  const property = transition.transitionProperty;
  const effect = transition.effect as KeyframeEffect | null;
  if (!property || !effect || !(effect.target instanceof Element)) return false;
  const duration = Number(effect.getTiming().duration);
  const time = transition.currentTime;
  if (typeof time !== "number" || !(duration > 0) || time >= duration / 2) return false;
  const frames = effect.getKeyframes();
  const key = property.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());
  const end = frames[frames.length - 1]?.[key];
  if (typeof end !== "string" || end === "") return false;
  return styles(effect.target, effect.pseudoElement).getPropertyValue(property) === end;
}

/** Finishes the transitions of the document that have jumped; returns how many. */
export function finishJumpedTransitions(
  doc: Pick<Document, "getAnimations">,
  styles: Styles,
): number {
  let count = 0;
  for (const transition of doc.getAnimations() as unknown as RunningTransition[]) {
    if (!hasJumped(transition, styles)) continue;
    transition.finish();
    count += 1;
  }
  return count;
}

/** Gives the slow animations of the document their lower frame rate; returns how many. */
export function slowDownAnimations(doc: Pick<Document, "getAnimations">): number {
  let count = 0;
  for (const animation of doc.getAnimations() as unknown as RatedAnimation[]) {
    if (!("frameRate" in animation)) continue;
    const rate = slowAnimationRate(animation);
    if (rate === null) continue;
    animation.frameRate = rate;
    count += 1;
  }
  return count;
}

/** A transition that jumps shows its end value a frame or two in; it is looked at again then. */
export const jumpCheckMs = [60, 300];

/** Keeps doing so as animations start (the meter starts a new glide each second). */
export function watchSlowAnimations(doc: Document): () => void {
  if (typeof doc.getAnimations !== "function") return () => {};
  const styles: Styles = (element, pseudo) => getComputedStyle(element, pseudo);
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const pass = () => {
    finishJumpedTransitions(doc, styles);
    slowDownAnimations(doc);
  };
  const onTransition = () => {
    pass();
    for (const ms of jumpCheckMs) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        pass();
      }, ms);
      timers.add(timer);
    }
  };
  pass();
  doc.addEventListener("animationstart", pass, true);
  doc.addEventListener("transitionrun", onTransition, true);
  return () => {
    doc.removeEventListener("animationstart", pass, true);
    doc.removeEventListener("transitionrun", onTransition, true);
    for (const timer of timers) clearTimeout(timer);
  };
}

interface SteppedAnimation {
  animationName?: string;
  currentTime: CSSNumberish | null;
  playState: AnimationPlayState;
  effect?: AnimationEffect | null;
  pause(): void;
}

/** Where the stepped drift stands: the timeline time its running time counts from, and the
 * running time it shows. */
export interface DriftSteps {
  origin: number;
  shown: number;
}

/** cubic-bezier(x1, y1, x2, y2) as a function of the input progress. */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (x: number) => number {
  const at = (a: number, b: number, t: number) =>
    3 * a * (1 - t) ** 2 * t + 3 * b * (1 - t) * t ** 2 + t ** 3;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // The curve's x is increasing in t: halve the interval down to well under a level.
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 40; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < x) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

const easings: Record<string, (x: number) => number> = {
  linear: (x) => x,
  "ease-in-out": cubicBezier(0.42, 0, 0.58, 1),
};

/** The drift's sweep as its effect states it: a length, a direction and a timing function. */
export interface DriftShape {
  duration: number;
  alternate: boolean;
  ease: (x: number) => number;
}

export function driftShape(effect: AnimationEffect | null | undefined): DriftShape | null {
  const keyframes = effect as KeyframeEffect | null | undefined;
  if (
    !keyframes ||
    typeof keyframes.getTiming !== "function" ||
    typeof keyframes.getKeyframes !== "function"
  )
    return null;
  const timing = keyframes.getTiming();
  const duration = Number(timing.duration);
  const frames = keyframes.getKeyframes();
  const ease = easings[String(frames[0]?.easing ?? "")];
  if (!(duration > 0) || !ease || frames.length !== 2) return null;
  return { duration, alternate: timing.direction === "alternate", ease };
}

/** Where the glow is at running time `time`: 0 at the first keyframe, 1 at the last. */
export function driftPosition(shape: DriftShape, time: number): number {
  const sweep = Math.floor(time / shape.duration);
  const progress = time / shape.duration - sweep;
  return shape.ease(shape.alternate && sweep % 2 !== 0 ? 1 - progress : progress);
}

/** The farthest the glow moves in `tickMs` anywhere in its sweep. */
export function fastestMove(shape: DriftShape, tickMs: number): number {
  const span = Math.min(1, tickMs / shape.duration);
  let most = 0;
  for (let i = 0; i <= 200; i++) {
    const from = (i / 200) * (1 - span);
    most = Math.max(most, Math.abs(shape.ease(from + span) - shape.ease(from)));
  }
  return most;
}

/**
 * Moves the drift to where it would be now and holds it there, so that it changes in the
 * same frame as whatever else the caller changes (the lock's clock tick, every `tickMs`)
 * rather than in a frame of its own. Where the glow moves slowly it is held over several
 * ticks, as long as the step that follows stays no longer than the glow's one-tick move at
 * its fastest: every step is then one the eye already sees at 1 frame a tick. Called first,
 * it takes the drift's running time as the origin of later steps. Returns the steps to pass
 * back, or null when there is no drift.
 */
export function stepDrift(
  doc: Pick<Document, "getAnimations">,
  timelineNow: number,
  steps: DriftSteps | null,
  tickMs: number,
): DriftSteps | null {
  const drift = (doc.getAnimations() as unknown as SteppedAnimation[]).find(
    (a) => a.animationName === "drift",
  );
  if (!drift) return null;
  if (steps === null) {
    // Held where it stands, its time counted on from here: set again, a time equal but for
    // rounding would still repaint it.
    const shown = drift.currentTime;
    if (typeof shown !== "number") return null;
    if (drift.playState !== "paused") drift.pause();
    return { origin: timelineNow - shown, shown };
  }
  if (drift.playState !== "paused") drift.pause();
  const target = timelineNow - steps.origin;
  const shape = driftShape(drift.effect);
  if (shape && target !== steps.shown) {
    const limit = fastestMove(shape, tickMs);
    // Ticks come late now and then: hold only while one half a tick late still keeps it short.
    const next = Math.abs(
      driftPosition(shape, target + 1.5 * tickMs) - driftPosition(shape, steps.shown),
    );
    // Held: its time is left alone, so nothing of it is drawn again.
    if (next <= limit) return steps;
  }
  drift.currentTime = target;
  return { origin: steps.origin, shown: target };
}
