import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CSSProperties, PointerEvent } from "react";
import { flushSync } from "react-dom";
import { breakTheme, tipOrder, verseOrder, verseTheme } from "../../content";
import { formatCountdown, toBengaliDigits } from "../../format";
import { CupIcon, MoonIcon, WarningIcon } from "../../ui/icons";
import { stepDrift, watchSlowAnimations } from "../../ui/slowAnimations";
import type { DriftSteps } from "../../ui/slowAnimations";
import {
  initialLockPayload,
  loadLockPayload,
  reportEmergency,
  samePayload,
  watchHandedPayloads,
} from "./lockCommands";
import { steadyClock } from "./lockClock";
import { roomForCard, tallestCardHeight, tipLines, verseLines } from "./verseBox";
import type { ParsedLockPayload } from "./lockCommands";

const clockTickMs = 1000;
const holdTickMs = 100;
const minRotationSec = 5;
const defaultRotationSec = 18;
const defaultHoldMs = 10000;
const defaultPostponeMin = 5;
const verseCount = 20;
const tipCount = 10;
const maxDots = 10;
const unknownLockName = "অজানা";
// Events older than this are taken as happening now: their time stamp is not on the page's clock.
const maxEventLagMs = 5000;

// Keys that would reload, close, open or print the lock window.
const blockedCtrlKeys = new Set(["r", "w", "n", "q", "p"]);

export function isBlockedKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  if (e.key === "F5" || e.key === "F11") return true;
  return (e.ctrlKey || e.metaKey) && blockedCtrlKeys.has(e.key.toLowerCase());
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** Where the clock last wrote the countdown and the bar, so it writes only what changed. */
interface ClockShown {
  text: string;
  barPixel: number;
  barWidth: number;
}

/**
 * The countdown's text and the bar's width at `now`, written straight into the page: the
 * lock does not render for them. The bar is written only when its painted edge moves.
 */
function writeClock(
  payload: ParsedLockPayload,
  now: number,
  count: HTMLElement | null,
  bar: HTMLElement | null,
  shown: ClockShown,
): void {
  const end = finiteOr(payload.endsAt, now);
  const startsAt = finiteOr(payload.startsAt, end);
  const text = formatCountdown(Math.max(0, end - now));
  if (count && shown.text !== text) {
    count.textContent = text;
    shown.text = text;
  }
  const span = Math.max(1, end - startsAt);
  const elapsedPercent = Math.min(100, Math.max(0, ((now - startsAt) / span) * 100));
  // Unmeasured (no layout), every change of the share counts as a move.
  const pixel =
    shown.barWidth > 0
      ? Math.round((elapsedPercent / 100) * shown.barWidth * (window.devicePixelRatio || 1))
      : elapsedPercent;
  if (bar && shown.barPixel !== pixel) {
    bar.style.width = `${elapsedPercent}%`;
    shown.barPixel = pixel;
  }
}

interface Hold {
  deadline: number;
  /** The press event's own time stamp, and when its handler ran. */
  pressedStamp: number;
  pressHandledAt: number;
  timer: ReturnType<typeof setTimeout>;
  ticker: ReturnType<typeof setInterval>;
  report(): void;
}

export function LockScreen() {
  // The first frame already shows the payload the window was opened with.
  const [payload, setPayload] = useState<ParsedLockPayload | null>(initialLockPayload);
  const opened = useRef(payload);
  const [clock] = useState(() => steadyClock());
  // A prepared page is hidden until its engage: until then its clock and rotation wait.
  const [visible, setVisible] = useState(() => document.visibilityState !== "hidden");
  const [index, setIndex] = useState(0);
  const [holding, setHolding] = useState(false);
  const [holdSecondsLeft, setHoldSecondsLeft] = useState(0);
  const [holdProgress, setHoldProgress] = useState(0);
  const hold = useRef<Hold | null>(null);

  const isBreak = payload?.kind === "break";
  const endsAt = payload?.endsAt;
  const seed = payload ? Math.floor(finiteOr(endsAt, Number.NaN) / 60000) : 1;
  const verseSequence = useMemo(() => verseOrder(seed), [seed]);
  const tipSequence = useMemo(() => tipOrder(seed), [seed]);
  const itemCount = isBreak ? tipCount : verseCount;
  // A period that is not a number would make the rotation spin.
  const rotationSec = finiteOr(payload?.verseRotateSec ?? defaultRotationSec, defaultRotationSec);
  const holdTimeMs = payload?.emergencyHoldMs ?? defaultHoldMs;

  useEffect(() => {
    let live = true;
    // Asked again after the first frame: a page loaded again after a later engagement, or
    // prepared ahead of its engage, was opened with an older payload. Nothing to be had keeps
    // the one it was opened with.
    const ask = () =>
      void loadLockPayload().then((p) => {
        if (!live) return;
        const known = opened.current;
        if (known !== null && (p === null || samePayload(p, known))) return;
        setPayload(p);
      });
    // A prepared page stays hidden until the engage has stored the payload it shows.
    const onVisible = () => {
      if (document.visibilityState === "hidden") return;
      document.removeEventListener("visibilitychange", onVisible);
      ask();
    };
    if (document.visibilityState === "hidden") {
      document.addEventListener("visibilitychange", onVisible);
      // An engage that shows this page hands it the payload first: rendered at once, the
      // frame that shows the window is the lock's own rather than the one it was opened with.
      void watchHandedPayloads(
        () => live && document.visibilityState === "hidden",
        (p) => {
          if (opened.current !== null && samePayload(p, opened.current)) return;
          opened.current = p;
          flushSync(() => setPayload(p));
        },
      );
    } else ask();
    const onContextMenu = (e: Event) => e.preventDefault();
    const onKeyDown = (e: KeyboardEvent) => {
      if (isBlockedKey(e)) e.preventDefault();
    };
    window.addEventListener("contextmenu", onContextMenu);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      live = false;
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("contextmenu", onContextMenu);
      window.removeEventListener("keydown", onKeyDown);
      const h = hold.current;
      if (h) {
        clearTimeout(h.timer);
        clearInterval(h.ticker);
        hold.current = null;
      }
    };
  }, [clock]);

  useEffect(() => watchSlowAnimations(document), []);

  // The clock's tick: the countdown, the bar and the glow's step, all in the tick's one frame.
  const countRef = useRef<HTMLDivElement | null>(null);
  const barRef = useRef<HTMLElement | null>(null);
  const clockShown = useRef<ClockShown>({ text: "", barPixel: Number.NaN, barWidth: 0 });
  const driftSteps = useRef<DriftSteps | null>(null);
  const payloadShown = useRef(payload);
  payloadShown.current = payload;
  const tick = useCallback(() => {
    const p = payloadShown.current;
    if (p) writeClock(p, clock(), countRef.current, barRef.current, clockShown.current);
    if (typeof document.getAnimations !== "function") return;
    const timeline = document.timeline?.currentTime;
    if (typeof timeline !== "number") return;
    driftSteps.current = stepDrift(document, timeline, driftSteps.current, clockTickMs);
  }, [clock]);

  // Before the first frame of a payload: the frame shows its countdown and holds the glow,
  // which a hidden page then leaves where it is until it is shown.
  useLayoutEffect(() => {
    const track = barRef.current?.parentElement;
    const measure = () => {
      clockShown.current.barWidth = track?.clientWidth ?? 0;
      clockShown.current.barPixel = Number.NaN;
    };
    measure();
    clockShown.current.text = "";
    tick();
    // A window moved to another monitor changes the bar's length.
    const onResize = () => {
      measure();
      tick();
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [payload, tick]);

  useEffect(() => {
    const onVisibility = () => {
      const shownNow = document.visibilityState !== "hidden";
      // The first frame shown has today's countdown, not the one the page was prepared with.
      // The glow goes on from where it was held: a hidden page's animations stand still, and
      // catching up on the time it spent hidden would paint the whole page a second time.
      if (shownNow) {
        driftSteps.current = null;
        tick();
      }
      setVisible(shownNow);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [tick]);

  useEffect(() => {
    if (!visible) return;
    const clock = setInterval(tick, clockTickMs);
    return () => clearInterval(clock);
  }, [visible, tick]);

  useEffect(() => {
    if (!visible) return;
    const period = Math.max(minRotationSec, rotationSec) * 1000;
    const timer = setInterval(() => setIndex((i) => (i + 1) % itemCount), period);
    return () => clearInterval(timer);
  }, [visible, rotationSec, itemCount]);

  // The card is held at the height of its tallest item, so the control below it stays in
  // one place on the screen while the items rotate.
  const card = useRef<HTMLDivElement>(null);
  const [cardHeight, setCardHeight] = useState(0);
  const shown = payload !== null;
  useLayoutEffect(() => {
    if (!shown) return;
    const cards = isBreak ? tipSequence.map(tipLines) : verseSequence.map(verseLines);
    let live = true;
    const measure = () => {
      const shownCard = card.current;
      if (!live || !shownCard) return;
      setCardHeight(Math.min(tallestCardHeight(shownCard, cards), roomForCard(shownCard)));
    };
    measure();
    window.addEventListener("resize", measure);
    // A font that arrives late changes every card's height.
    void document.fonts?.ready.then(measure);
    return () => {
      live = false;
      window.removeEventListener("resize", measure);
    };
  }, [shown, isBreak, verseSequence, tipSequence]);
  const cardStyle = cardHeight > 0 ? { minHeight: `${cardHeight}px` } : undefined;

  const cancelHold = useCallback(() => {
    const h = hold.current;
    if (h) {
      clearTimeout(h.timer);
      clearInterval(h.ticker);
      hold.current = null;
    }
    setHolding(false);
    setHoldSecondsLeft(0);
    setHoldProgress(0);
  }, []);

  // When the pointer event happened, on the screen's clock. A page busy painting runs the
  // handler late; the hold is measured between the press and the release themselves.
  const eventTime = (e: { timeStamp: number }) => {
    const lag = performance.now() - e.timeStamp;
    return clock() - (lag > 0 && lag < maxEventLagMs ? lag : 0);
  };

  const onPointerDown = (e: PointerEvent<HTMLButtonElement>) => {
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // Without capture the hold still ends on release over the control.
    }
    if (hold.current || !payload) return;
    const length = holdTimeMs;
    const deadline = eventTime(e.nativeEvent) + length;
    const report = () => {
      cancelHold();
      // The back end closes this window on success; a failure leaves the lock as it is.
      reportEmergency(
        finiteOr(payload.endsAt, Date.now()),
        payload.prayerName ?? unknownLockName,
      ).catch(() => {});
    };
    // The one-shot goes first so that it also fires before the ticker's last beat.
    const timer = setTimeout(report, Math.max(0, deadline - clock()));
    const ticker = setInterval(() => {
      const left = Math.max(0, deadline - clock());
      setHoldSecondsLeft(Math.ceil(left / 1000));
      setHoldProgress(Math.min(100, ((length - left) / length) * 100));
    }, holdTickMs);
    hold.current = {
      deadline,
      pressedStamp: e.nativeEvent.timeStamp,
      pressHandledAt: clock(),
      timer,
      ticker,
      report,
    };
    setHolding(true);
    setHoldSecondsLeft(Math.ceil(length / 1000));
    setHoldProgress(0);
  };

  // A release that came after the full hold ends it as the one-shot would have. Both events'
  // stamps come from one clock (the display server's), whatever its distance to the page's.
  const onPointerUp = (e: PointerEvent<HTMLButtonElement>) => {
    const h = hold.current;
    const held = h ? e.nativeEvent.timeStamp - h.pressedStamp : 0;
    const plausible = h ? held <= clock() - h.pressHandledAt + maxEventLagMs : false;
    if (h && held >= holdTimeMs && plausible) h.report();
    else cancelHold();
  };

  if (!payload) return <div className="lock" />;

  const currentVerse = verseSequence[index % verseCount];
  const currentTip = tipSequence[index % tipCount];
  const theme = isBreak ? breakTheme(index) : verseTheme(currentVerse, index);
  const escapable = !isBreak || payload.canEscape !== false;
  const dotCount = Math.min(maxDots, itemCount);
  const holdSeconds = toBengaliDigits(Math.ceil(holdTimeMs / 1000));
  const postponesLeft = payload.postponesLeft ?? 0;
  const workedMin = payload.workedMin;

  const themeVars = {
    "--vaccent": theme.accent,
    "--vink": theme.ink,
    "--vtint": theme.tint,
  } as CSSProperties;

  return (
    <div className={isBreak ? "lock brk" : "lock"} style={themeVars}>
      <div className="lk-top">
        <span className="lk-pill">
          {isBreak ? <CupIcon /> : <MoonIcon />}
          {isBreak ? "বাধ্যতামূলক বিরতি" : `${payload.prayerName ?? unknownLockName}-এর সময়`}
        </span>
        {isBreak && workedMin != null && workedMin !== 0 && (
          <span className="lk-sub">{`একটানা ${toBengaliDigits(workedMin)} মিনিট কাজ হয়েছে`}</span>
        )}
      </div>
      <div>
        {/* Its text is the clock's to write (writeClock); a render leaves it alone. */}
        <div className="lk-count" ref={countRef} />
        <div className="lk-count-cap">
          {isBreak ? "এই সময় পরে পর্দা নিজেই খুলে যাবে" : "পর্দা খুলবে এই সময় পরে"}
        </div>
      </div>
      <div className="lk-bar">
        <i ref={barRef} />
      </div>
      {isBreak ? (
        <div className="lk-verse" key={index} ref={card} style={cardStyle}>
          <div className="lk-tip-t">{currentTip.title}</div>
          <div className="lk-bn">{currentTip.body}</div>
        </div>
      ) : (
        <div className="lk-verse" key={index} ref={card} style={cardStyle}>
          <div className="lk-ar" lang="ar" dir="rtl">
            {currentVerse.ar}
          </div>
          <div className="lk-bn">{currentVerse.bn}</div>
          <div className="lk-ref">{currentVerse.ref}</div>
        </div>
      )}
      <div className="lk-foot">
        <div className="lk-dots">
          {Array.from({ length: dotCount }, (_, k) => (
            <i key={k} className={k === index % dotCount ? "on" : undefined} />
          ))}
        </div>
        {escapable ? (
          <button
            type="button"
            className={holding ? "esc holding" : "esc"}
            onPointerDown={onPointerDown}
            onPointerUp={onPointerUp}
            onPointerCancel={cancelHold}
            onLostPointerCapture={cancelHold}
          >
            <i className="fill" style={{ width: `${holding ? holdProgress : 0}%` }} />
            <WarningIcon />
            <span>
              {holding
                ? `ধরে রাখুন… ${toBengaliDigits(holdSecondsLeft)}`
                : isBreak
                  ? `${toBengaliDigits(payload.postponeMin ?? defaultPostponeMin)} মিনিট পেছাতে ${holdSeconds} সেকেন্ড ধরুন`
                  : `জরুরি — ${holdSeconds} সেকেন্ড ধরে থাকুন`}
            </span>
          </button>
        ) : (
          <span className="lk-hard">
            <WarningIcon />
            {" বিরতি বাধ্যতামূলক — পর্দা নিজেই খুলে যাবে"}
          </span>
        )}
      </div>
      {isBreak && escapable && postponesLeft > 0 && (
        <div className="lk-note">
          {`আর ${toBengaliDigits(postponesLeft)} বার পেছানো যাবে, তারপর বিরতি বাধ্যতামূলক`}
        </div>
      )}
      {isBreak && <div className="lk-sign">তারভেলিন · Ostrel Software LTD</div>}
    </div>
  );
}
