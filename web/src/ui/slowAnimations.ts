// Painted in software, every frame of a page costs milliseconds, and tens of them for a
// full-screen lock page. The lock background's drift and the progress bars' glides move a
// pixel or less per frame at sixty frames a second, so they ask for a few frames a second
// where the engine lets an animation choose its frame rate. Everything else (the verse's
// entrance, colour changes, the hold control's fill) keeps the full rate.

export const slowAnimationFps = 4;

interface RatedAnimation {
  frameRate?: unknown;
  animationName?: string;
  transitionProperty?: string;
  effect: AnimationEffect | null;
}

export function isSlowAnimation(animation: RatedAnimation): boolean {
  if (animation.animationName === "drift") return true;
  if (animation.transitionProperty !== "width") return false;
  const target = (animation.effect as KeyframeEffect | null)?.target;
  return target instanceof Element && target.matches(".lk-bar i, .bm-bar i");
}

/** Gives the slow animations of the document their lower frame rate; returns how many. */
export function slowDownAnimations(doc: Pick<Document, "getAnimations">): number {
  let count = 0;
  for (const animation of doc.getAnimations() as unknown as RatedAnimation[]) {
    if (!("frameRate" in animation) || !isSlowAnimation(animation)) continue;
    animation.frameRate = slowAnimationFps;
    count += 1;
  }
  return count;
}

/** Keeps doing so as animations start (the bar starts a new glide each second). */
export function watchSlowAnimations(doc: Document): () => void {
  if (typeof doc.getAnimations !== "function") return () => {};
  const pass = () => void slowDownAnimations(doc);
  pass();
  doc.addEventListener("animationstart", pass, true);
  doc.addEventListener("transitionrun", pass, true);
  return () => {
    doc.removeEventListener("animationstart", pass, true);
    doc.removeEventListener("transitionrun", pass, true);
  };
}
