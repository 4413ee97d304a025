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
/** The lock's progress bar: under two pixels a second on a lock of five minutes or more. */
export const lockBarFps = 1;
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
    if (target.matches(".lk-bar i")) return lockBarFps;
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

/** Keeps doing so as animations start (the bar starts a new glide each second). */
export function watchSlowAnimations(doc: Document): () => void {
  if (typeof doc.getAnimations !== "function") return () => {};
  const styles: Styles = (element, pseudo) => getComputedStyle(element, pseudo);
  const pass = () => {
    finishJumpedTransitions(doc, styles);
    slowDownAnimations(doc);
  };
  pass();
  doc.addEventListener("animationstart", pass, true);
  doc.addEventListener("transitionrun", pass, true);
  return () => {
    doc.removeEventListener("animationstart", pass, true);
    doc.removeEventListener("transitionrun", pass, true);
  };
}

interface SteppedAnimation {
  animationName?: string;
  currentTime: CSSNumberish | null;
  playState: AnimationPlayState;
  pause(): void;
}

/**
 * Moves the drift to where it would be now and holds it there, so that it changes in the
 * same frame as whatever else the caller changes (the lock's clock tick) rather than in a
 * frame of its own. Called first, it takes the drift's running time as the origin of later
 * steps; returns the origin to pass back, or null when there is no drift.
 */
export function stepDrift(
  doc: Pick<Document, "getAnimations">,
  timelineNow: number,
  origin: number | null,
): number | null {
  const drift = (doc.getAnimations() as unknown as SteppedAnimation[]).find(
    (a) => a.animationName === "drift",
  );
  if (!drift) return null;
  if (origin === null) {
    if (typeof drift.currentTime !== "number") return null;
    origin = timelineNow - drift.currentTime;
  }
  if (drift.playState !== "paused") drift.pause();
  drift.currentTime = timelineNow - origin;
  return origin;
}
