import { useEffect, useState } from "react";
import { formatCountdown } from "../../format";
import { inShell, shellInitialData } from "../../shell/bridge";
import { hideToast } from "../../shell/wrappers";
import { CupIcon } from "../../ui/icons";

const refreshMs = 250;

/**
 * The moment of the break: in the program, the text its window was opened with; in an
 * ordinary browser, the address's key `until`. A missing one gives 0.
 */
export function readUntil(search: string): number {
  const text = inShell ? shellInitialData() : new URLSearchParams(search).get("until");
  return text === null ? 0 : Number(text);
}

export function ToastScreen() {
  const [until] = useState(() => readUntil(window.location.search));
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), refreshMs);
    return () => clearInterval(timer);
  }, []);

  // Asked again on every refresh: the window may outlive a close request that was lost.
  useEffect(() => {
    if (until !== 0 && !Number.isNaN(until) && now >= until) void hideToast();
  }, [until, now]);

  const remaining = Math.max(0, until - now);

  return (
    <div className="toast">
      <div className="tt-ic">
        <CupIcon />
      </div>
      <div className="tt-body">
        <b>বিরতি আসছে</b>
        <i>{`${formatCountdown(remaining)} পরে বিরতি — কাজটা গুছিয়ে নিন`}</i>
      </div>
    </div>
  );
}
