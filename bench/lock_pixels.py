"""Screenshots of the lock screen at pinned animation times, to show what a change of the page
does to its pixels.

    bench/lock_pixels.py --before OLD_BINARY --after NEW_BINARY [--keep FOLDER]

Each binary (a build with the test hooks) is run on $DISPLAY and engages a prayer lock whose
clock is pinned, so both runs show the same verse and themes. Once the first verse rotation has
started, every timer stops, both runs are given one countdown and bar, and every animation is
paused and set to chosen times, each screen taken once it holds still: the rotation's colour
changes and the verse's entry over their length, and the drift around its fastest moment. For
each pinned moment it prints the largest per-channel difference between the two runs' screens
(0 means the same pixels); for both runs, the largest per-channel step between two frames a
frame interval apart at a few rates (what the eye sees when frames come that often) of the
drift and of the background's colour change alone, everything else held still.
Printed, never judged. Needs ImageMagick.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import harness  # noqa: E402

PINNED_NOW = 1_800_000_000_000  # a fixed wall clock for both runs
ROTATION_SEC = 5
COLOUR_MS = 1400  # the rotation's colour changes
COLOUR_GRID_MS = 1000 / 30  # frames of 30 a second; slower rates are multiples of it
DRIFT_FASTEST_MS = 11000  # the middle of the 22 s ease-in-out
DRIFT_GRID_MS = 250
DRIFT_SPAN_MS = 3000

PIN_CLOCK = """
const fixed = %d;
Date.now = () => fixed;
return true;
""" % PINNED_NOW

# Resolves once the rotation's first colour change has started, with every animation paused
# and every timer of the page stopped, so nothing moves but what the bench sets.
CATCH_ROTATION = """
const dot = () => [...document.querySelectorAll(".lk-dots i")].findIndex((i) => i.classList.contains("on"));
window.__caught = new Promise((resolve) => {
  const onRun = (e) => {
    if (e.propertyName === "width" || dot() !== 1) return;
    document.removeEventListener("transitionrun", onRun, true);
    const last = setTimeout(() => {}, 0);
    for (let id = 0; id <= last; id++) { clearTimeout(id); clearInterval(id); }
    for (const a of document.getAnimations()) a.pause();
    // The countdown runs on the time since the page came up, which no two runs share.
    document.querySelector(".lk-count").textContent = "১৪:০০";
    document.querySelector(".lk-bar i").style.width = "10%";
    resolve(dot());
  };
  document.addEventListener("transitionrun", onRun, true);
});
return true;
"""

# [rotation, drift, background]: the times of the rotation's animations, of the drift and of
# the lock background's colour change (the rotation's time when null).
SET_TIMES = """
const [rotation, drift, background] = %s;
// Held short of its end, an animation stays, so later pins can set it again.
const at = (a, t) => { a.currentTime = Math.min(t, a.effect.getTiming().duration - 1); };
for (const a of document.getAnimations()) {
  const target = a.effect && a.effect.target;
  if (a.animationName === "drift") at(a, drift);
  else if (a.transitionProperty === "width") at(a, 0);
  else if (background !== null && a.transitionProperty === "background-image" && target.matches(".lock"))
    at(a, background);
  else at(a, rotation);
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return true;
"""


def shoot(path):
    subprocess.run(["import", "-display", harness.display(), "-window", "root", path], check=True)


def shoot_settled(path, tries=20):
    """A screen once two shots 0.15 s apart show the same pixels: a loaded machine draws what
    the pages painted late, a monitor at a time."""
    last = None
    for _ in range(tries):
        time.sleep(0.15)
        shoot(path)
        # The pixels' own digest: the file also carries the time it was written.
        shot = subprocess.run(["identify", "-format", "%#", path], capture_output=True, text=True, check=True).stdout
        if shot == last:
            return
        last = shot
    print(f"{os.path.basename(path)}: the screen still changed after {tries} shots", file=sys.stderr)


def capture(binary, folder):
    """Screens of one binary: {name: png path}."""
    os.environ["TARVELIN_BINARY"] = binary
    os.makedirs(folder, exist_ok=True)
    frames = {}
    with harness.Program() as app:
        app.wait_for_window("main")
        payload = {
            "kind": "prayer", "prayerName": "যোহর", "startsAt": PINNED_NOW - 60000,
            "endsAt": PINNED_NOW + 15 * 60000, "verseRotateSec": ROTATION_SEC, "emergencyHoldMs": 10000,
        }
        app.invoke("lock_engage", {"payload": json.dumps(payload)})
        labels = ("lock-0", "lock-1")
        for label in labels:
            app.wait_for_window(label)
            app.wait_until("return document.querySelector('.lock .lk-count') !== null", label=label)
            app.eval(PIN_CLOCK, label=label)
            app.eval(CATCH_ROTATION, label=label)
        # Both windows rotate on their own timers; each is caught at its own first rotation.
        caught = {label: app.eval("return await window.__caught", label=label) for label in labels}
        if set(caught.values()) != {1}:
            raise SystemExit(f"the rotation was caught at {caught}, not at the first verse change")

        def pin(name, rotation_ms, drift_ms, background_ms=None):
            for label in labels:
                app.eval(SET_TIMES % json.dumps([rotation_ms, drift_ms, background_ms]), label=label)
            path = os.path.join(folder, name + ".png")
            shoot_settled(path)
            frames[name] = path

        # Every animation of the rotation at the same moment, for the comparison of the pages.
        for k in range(COLOUR_MS // 100 + 2):
            pin(f"rotation-{k:03d}", k * 100, DRIFT_FASTEST_MS)
        # Only the background's colour change moves, the rest settled: its frame-to-frame step.
        for k in range(int(COLOUR_MS / COLOUR_GRID_MS) + 2):
            pin(f"colour-{k:03d}", COLOUR_MS + 100, DRIFT_FASTEST_MS, k * COLOUR_GRID_MS)
        first = DRIFT_FASTEST_MS - DRIFT_SPAN_MS // 2
        for k in range(DRIFT_SPAN_MS // DRIFT_GRID_MS + 1):
            pin(f"drift-{k:03d}", COLOUR_MS + 100, first + k * DRIFT_GRID_MS)
    return frames


def max_difference(a, b):
    """Largest per-channel difference of two screens (R, G, B), in levels of 255."""
    out = subprocess.run(
        ["convert", a, b, "-compose", "difference", "-composite", "-separate", "-format", "%[fx:round(maxima*255)] ",
         "info:"], capture_output=True, text=True, check=True).stdout.split()
    return tuple(int(v) for v in out[:3])


def largest_step(frames, prefix, stride):
    worst, where = (0, 0, 0), None
    names = sorted(n for n in frames if n.startswith(prefix))
    for i in range(len(names) - stride):
        d = max_difference(frames[names[i]], frames[names[i + stride]])
        if max(d) > max(worst):
            worst, where = d, (names[i], names[i + stride])
    return worst, where


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the program as it was")
    parser.add_argument("--after", required=True, help="the program as changed")
    parser.add_argument("--keep", help="folder for the screens (a temporary one otherwise)")
    args = parser.parse_args()

    root = args.keep or tempfile.mkdtemp(prefix="tarvelin-lock-pixels-")
    before = capture(os.path.abspath(args.before), os.path.join(root, "before"))
    after = capture(os.path.abspath(args.after), os.path.join(root, "after"))

    worst, where = (0, 0, 0), None
    for name in sorted(after):
        d = max_difference(before[name], after[name])
        if max(d) > max(worst):
            worst, where = d, name
    print(f"changed vs old page at {len(after)} pinned moments: largest difference "
          f"R {worst[0]}, G {worst[1]}, B {worst[2]} levels" + (f" (at {where})" if where else ""))

    for label, prefix, grid, fps_list in (("drift", "drift-", DRIFT_GRID_MS, (4, 2, 1)),
                                          ("background colour change", "colour-", COLOUR_GRID_MS, (30, 15, 10))):
        for fps in fps_list:
            stride = max(1, round(1000 / fps / grid))
            for name, page in (("old", before), ("new", after)):
                step, pair = largest_step(page, prefix, stride)
                print(f"{label} at {fps} frames a second, {name} page: largest step between frames "
                      f"R {step[0]}, G {step[1]}, B {step[2]} levels" + (f" ({pair[0]} → {pair[1]})" if pair else ""))
    print(f"screens: {root}")


if __name__ == "__main__":
    main()
