// Whether the desktop tells the program when the keyboard and mouse were last used. Asked once:
// the back end picks its idle source at start and keeps it.
import { useEffect, useState } from "react";
import { inShell, isAndroid } from "../../shell/bridge";
import { idleSeconds } from "../../shell/wrappers";

/** True once the back end has answered that it cannot tell the idle time on this desktop. */
export function useNoIdleSource(): boolean {
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    if (!inShell || isAndroid) return;
    let live = true;
    void idleSeconds().then((idle) => {
      if (live) setMissing(idle < 0);
    });
    return () => {
      live = false;
    };
  }, []);
  return missing;
}
