import type { BreakTip, Verse } from "../../content/types";

/** One line of a content card: its class, its text, and for Arabic its language. */
export interface CardLine {
  className: string;
  text: string;
  arabic?: boolean;
}

export function verseLines(verse: Verse): CardLine[] {
  return [
    { className: "lk-ar", text: verse.ar, arabic: true },
    { className: "lk-bn", text: verse.bn },
    { className: "lk-ref", text: verse.ref },
  ];
}

export function tipLines(tip: BreakTip): CardLine[] {
  return [
    { className: "lk-tip-t", text: tip.title },
    { className: "lk-bn", text: tip.body },
  ];
}

/**
 * The height of the tallest of these cards at the shown card's width, in CSS pixels; 0 where
 * nothing is laid out. Each is laid out once, unseen, beside the shown card, so that a card
 * held at this height keeps everything below it in place while the items rotate.
 */
export function tallestCardHeight(shown: HTMLElement, cards: readonly CardLine[][]): number {
  const width = shown.getBoundingClientRect().width;
  const parent = shown.parentElement;
  if (!parent || !(width > 0)) return 0;
  const probe = document.createElement("div");
  probe.className = shown.className;
  probe.setAttribute("aria-hidden", "true");
  probe.style.cssText =
    "position:absolute;left:0;top:0;visibility:hidden;pointer-events:none;animation:none;" +
    `width:${width}px;max-width:none`;
  parent.appendChild(probe);
  let tallest = 0;
  try {
    for (const lines of cards) {
      probe.replaceChildren(
        ...lines.map((line) => {
          const el = document.createElement("div");
          el.className = line.className;
          if (line.arabic) {
            el.lang = "ar";
            el.dir = "rtl";
          }
          el.textContent = line.text;
          return el;
        }),
      );
      tallest = Math.max(tallest, probe.getBoundingClientRect().height);
    }
  } finally {
    probe.remove();
  }
  return Math.ceil(tallest);
}

/**
 * How tall the card may be with everything else in its column still inside the window, in
 * CSS pixels: on a low screen the card is not held taller than that.
 */
export function roomForCard(shown: HTMLElement): number {
  const column = shown.parentElement;
  if (!column) return 0;
  const style = getComputedStyle(column);
  const others = Array.from(column.children).filter((child) => child !== shown);
  const gaps = (parseFloat(style.rowGap) || 0) * others.length;
  const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
  const taken = others.reduce((sum, child) => sum + child.getBoundingClientRect().height, 0);
  return Math.floor(column.clientHeight - padding - gaps - taken);
}
