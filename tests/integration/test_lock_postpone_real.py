"""Postponing a break with the real pointer on the second monitor, again and again, and the
control staying where it is while the tips and verses rotate.

A break rule that allows five postponements; each break is started with the settings window's
break-now button, so every lock is the engine's own and every completed hold is counted as a
postponement. The pointer is pressed on lock-1's control, held for the hold time and let go,
as a user who counts along with the label would. After five postponements the sixth break is
compulsory: it runs its minute, which resets the count, and five more follow.
"""
# ctest-timeout: 600

import json
import os
import shutil
import subprocess
import time
import unittest

from harness import (
    IDENTIFIER,
    Program,
    artifact_path,
    lock_labels,
    main,
    screenshot,
    wait_for,
    write_store,
    x_env,
)

LOCKS = ["lock-0", "lock-1"]
HOLD_MS = 3000
ROTATE_SEC = 5
POSTPONE_MAX = 5
ROUNDS = 10
BREAK_NOW = ("const b = [...document.querySelectorAll('[role=button]')]"
             "  .find((b) => b.textContent.includes('এখনই বিরতি'));"
             "b.click(); return true;")
CONTROL = ("const r = document.querySelector('.esc').getBoundingClientRect();"
           "return [Math.round(window.screenX + (r.left + r.width / 2) * devicePixelRatio),"
           "        Math.round(window.screenY + (r.top + r.height / 2) * devicePixelRatio),"
           "        Math.round(r.top * devicePixelRatio)];")
# What the control saw, for the message of a hold that did nothing.
WATCH = ("window.__seen = [];"
         "for (const t of ['pointerdown', 'pointerup', 'pointercancel', 'lostpointercapture'])"
         "  document.querySelector('.esc').addEventListener(t, (e) => window.__seen.push("
         "    [t, Math.round(e.timeStamp), Math.round(performance.now())]));"
         "return true;")
SHOWN = ("return document.querySelector('.lk-ref, .lk-tip-t')?.textContent ?? ''")


def xdotool(*args):
    subprocess.run(["xdotool", *args], env=x_env(), check=True, capture_output=True)


class PostponeTest(unittest.TestCase):
    def setUp(self):
        rule = {"enabled": True, "workMin": 480, "breakMin": 1, "idleResetMin": 120, "warnSec": 0,
                "postponeMin": 1, "postponeMax": POSTPONE_MAX, "fromTime": "00:00", "toTime": "23:59",
                "days": []}
        idle = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}
        self.data_home = write_store({"prayers": [idle], "autostart": False, "breakRule": rule,
                                      "emergencyHoldMs": HOLD_MS, "verseRotateSec": ROTATE_SEC})
        self.addCleanup(shutil.rmtree, self.data_home, True)

    def stored(self):
        with open(os.path.join(self.data_home, IDENTIFIER, "settings.json"), encoding="utf-8") as f:
            return json.load(f)

    def postponements(self):
        log = self.stored()["settings"].get("emergencyLog") or []
        return len([e for e in log if e["prayer"].startswith("বিরতি পেছানো")])

    def break_now(self, app):
        app.eval(BREAK_NOW)
        self.assertTrue(wait_for(lambda: lock_labels(app) == LOCKS, 30), app.windows())
        for label in LOCKS:
            app.wait_for_window(label)
            app.wait_until("return document.querySelector('.lock .lk-count') !== null", label=label, timeout=30)
        return json.loads(app.invoke("lock_payload"))

    def wait_for_rotation(self, app, label, before):
        return wait_for(lambda: (lambda now: now != before and now)(app.eval(SHOWN, label=label)),
                        3 * ROTATE_SEC, 0.2)

    def test_ten_postponements_on_the_second_monitor_with_the_real_pointer(self):
        with Program(env={"XDG_DATA_HOME": self.data_home, "TZ": "UTC"}) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            self.assertEqual(len(app.monitors()), 2)
            done = 0
            while done < ROUNDS:
                payload = self.break_now(app)
                if not payload["canEscape"]:
                    # The compulsory break: its end resets the postponements.
                    print(f"after {done} postponements: a compulsory break, run to its end")
                    self.assertTrue(wait_for(lambda: lock_labels(app) == [], 120, 0.5), app.windows())
                    continue
                app.eval(WATCH, label="lock-1")
                x, y, _ = app.eval(CONTROL, label="lock-1")
                xdotool("mousemove", str(x), str(y))
                time.sleep(0.2)
                xdotool("mousedown", "1")
                time.sleep(HOLD_MS / 1000)
                xdotool("mouseup", "1")
                released = time.monotonic()
                gone = wait_for(lambda: lock_labels(app) == [], 30, 0.05)
                print(f"postponement {done + 1} (left {payload['postponesLeft']}) at ({x}, {y}): "
                      + (f"lock gone {time.monotonic() - released:.2f} s after the release" if gone
                         else "the lock stayed"))
                if not gone:
                    seen = app.eval("return window.__seen", label="lock-1")
                    now = app.eval(CONTROL, label="lock-1")
                    self.fail(f"postponement {done + 1} did nothing; the control saw (event time, "
                              f"handled at) {seen} and is now at {now}")
                done += 1
                # The engine counts it (and saves its log entry) before the next break starts.
                self.assertTrue(wait_for(lambda: self.postponements() == done, 15), self.postponements())
            print("emergency log:", [e["prayer"] for e in self.stored()["settings"]["emergencyLog"]])

    def test_the_control_stays_in_place_while_the_items_rotate(self):
        with Program(env={"XDG_DATA_HOME": self.data_home, "TZ": "UTC"}) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            # Verses in a prayer lock engaged from the page, then tips in a break of the engine's.
            for kind in ("prayer", "break"):
                if kind == "prayer":
                    now = app.eval("return Date.now()")
                    app.invoke("lock_engage", {"payload": json.dumps({
                        "kind": "prayer", "prayerName": "যোহর", "startsAt": now, "endsAt": now + 600000,
                        "verseRotateSec": ROTATE_SEC, "emergencyHoldMs": HOLD_MS})})
                    for label in LOCKS:
                        app.wait_for_window(label)
                        app.wait_until("return document.querySelector('.lock .lk-ref') !== null",
                                       label=label, timeout=30)
                else:
                    app.invoke("lock_release")
                    self.break_now(app)
                for label in LOCKS:
                    seen = [app.eval(SHOWN, label=label)]
                    places = [app.eval(CONTROL, label=label)]
                    for turn in range(3):
                        item = self.wait_for_rotation(app, label, seen[-1])
                        self.assertTrue(item, f"{label}: the {kind} items did not rotate")
                        time.sleep(1.0)  # the entry animation's 0.7 s
                        seen.append(item)
                        places.append(app.eval(CONTROL, label=label))
                        if turn < 2:
                            path = screenshot(artifact_path(f"lock-control-{kind}-{label}-{turn}.png"))
                            print(f"screenshot: {path}")
                    print(f"{kind} {label}: control (x, y, top) over {len(seen)} items: {places}")
                    self.assertEqual(len(set(map(tuple, places))), 1, places)


if __name__ == "__main__":
    main()
