"""The schedule in the real program: what the store file asks for before start happens on both
monitors of a real display, decided by the settings page's one-second step.

  - a prayer at the next minute locks both monitors at that minute and releases them at its
    end, with the settings window hidden (a start with "--autostart");
  - a break rule of a few seconds' work shows the warning, then the break lock, then releases;
  - the lock-test button of the settings window opens a 25-second lock.

Times are printed against the moments the engine works to; the bounds asserted are loose.
"""
# ctest-timeout: 480

import json
import math
import shutil
import subprocess
import threading
import time
import unittest

from harness import (
    IDENTIFIER,
    MAIN_TITLE,
    Program,
    artifact_path,
    lock_labels,
    main,
    screenshot,
    wait_for,
    write_store,
    x_env,
    x_windows,
)

LOCKS = ["lock-0", "lock-1"]
WARNING_TITLE = "বিরতি"
PRAYER = "আসর"
# The step runs once a second and the windows take a moment to open: this is slack, not a target.
LATE_BOUND_S = 10


def no_break_rule():
    return {"enabled": False}


def labels(app):
    return [w["label"] for w in app.windows()]


def main_visible(app):
    return next(w for w in app.windows() if w["label"] == "main")["visible"]


def lock_x_windows(monitors):
    covers = {(m["x"], m["y"], m["width"], m["height"]) for m in monitors}
    return [w for w in x_windows(MAIN_TITLE) if (w.x, w.y, w.width, w.height) in covers]


class AtTheDesk:
    """Nudges the pointer every second, as a user at work would, so the idle time stays low."""

    def __init__(self):
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        step = 1
        while not self.stop.wait(1.0):
            subprocess.run(["xdotool", "mousemove_relative", "--", str(step), "0"],
                           env=x_env(), capture_output=True)
            step = -step

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(5)
        return False


class ScheduleTest(unittest.TestCase):
    def use_store(self, settings, break_state=None):
        self.data_home = write_store(settings, break_state)
        self.addCleanup(shutil.rmtree, self.data_home, True)
        # The times below are written in UTC, so the program keeps its clock there too.
        return {"XDG_DATA_HOME": self.data_home, "TZ": "UTC"}

    def assert_lock_on_both_monitors(self, app, monitors, text):
        self.assertEqual(lock_labels(app), LOCKS)
        found = wait_for(lambda: len(lock_x_windows(monitors)) == 2 and lock_x_windows(monitors), 10)
        self.assertTrue(found, x_windows(MAIN_TITLE))
        for label in LOCKS:
            app.wait_until(
                f"return document.querySelector('.lock .lk-pill')?.textContent.includes({json.dumps(text)})",
                label=label, timeout=20,
            )
            count = app.eval("return document.querySelector('.lock .lk-count').textContent", label=label)
            print(f"{label}: pill {text!r}, countdown {count}")

    def test_a_prayer_at_the_next_minute_locks_and_releases_while_hidden(self):
        now = time.time()
        start = math.ceil(now / 60) * 60
        if start - now < 12:  # room for the program to start and load its page first
            start += 60
        local = time.gmtime(start)
        prayer = {"id": "soon", "name": PRAYER, "time": f"{local.tm_hour:02d}:{local.tm_min:02d}",
                  "duration": 1, "enabled": True, "days": []}
        env = self.use_store({"prayers": [prayer], "autostart": False, "breakRule": no_break_rule()})
        print(f"prayer at {prayer['time']} UTC, {start - now:.1f} s after the store was written")

        with Program(args=["--autostart"], env=env) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            print(f"settings page up {time.time() - now:.1f} s after the store was written")
            monitors = app.monitors()
            self.assertEqual(len(monitors), 2)
            self.assertFalse(main_visible(app))
            self.assertEqual(x_windows(MAIN_TITLE), [])
            self.assertEqual(lock_labels(app), [])
            self.assertLess(time.time(), start, "the page took too long to load for this minute")

            engaged = wait_for(lambda: lock_labels(app) == LOCKS, start - time.time() + LATE_BOUND_S, 0.1)
            engaged_at = time.time()
            print(f"locked {engaged_at - start:+.2f} s from the prayer's minute")
            self.assertTrue(engaged, labels(app))
            self.assertGreaterEqual(engaged_at, start - 0.5)
            payload = json.loads(app.invoke("lock_payload"))
            self.assertEqual(
                {k: payload[k] for k in ("kind", "prayerName", "startsAt", "endsAt")},
                {"kind": "prayer", "prayerName": PRAYER, "startsAt": start * 1000, "endsAt": (start + 60) * 1000},
            )
            self.assert_lock_on_both_monitors(app, monitors, PRAYER)
            self.assertFalse(main_visible(app))
            self.assertEqual(len(x_windows(MAIN_TITLE)), 2, "a window besides the two locks is up")
            print(f"screenshot: {screenshot(artifact_path('schedule-prayer-lock.png'))}")

            # Up for the whole minute, the settings window hidden all the while.
            while time.time() < start + 55:
                self.assertEqual(lock_labels(app), LOCKS)
                self.assertFalse(main_visible(app))
                time.sleep(1.0)

            released = wait_for(lambda: lock_labels(app) == [], start + 60 - time.time() + LATE_BOUND_S, 0.1)
            released_at = time.time()
            print(f"released {released_at - (start + 60):+.2f} s from the prayer's end")
            self.assertTrue(released, labels(app))
            self.assertGreaterEqual(released_at, start + 60 - 0.5)
            self.assertFalse(app.invoke("lock_is_active"))
            self.assertTrue(wait_for(lambda: not lock_x_windows(monitors), 5), x_windows(MAIN_TITLE))
            self.assertFalse(main_visible(app))

    def test_a_few_seconds_of_work_warn_then_lock_for_the_break_then_release(self):
        # The shortest work period the field allows, most of it already worked.
        work_min = 5
        work_left_s = 15
        warn_sec = 8
        rule = {"enabled": True, "workMin": work_min, "breakMin": 1, "idleResetMin": 120,
                "warnSec": warn_sec, "postponeMin": 5, "postponeMax": 2,
                "fromTime": "00:00", "toTime": "23:59", "days": []}
        # The rule's window covers now unless the test starts in the day's last minute.
        if time.gmtime().tm_hour == 23 and time.gmtime().tm_min == 59:
            time.sleep(61 - time.gmtime().tm_sec)
        idle_prayer = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}
        worked = {"workedMs": work_min * 60000 - work_left_s * 1000, "postpones": 0, "lastBreakAt": 0}
        env = self.use_store({"prayers": [idle_prayer], "autostart": False, "breakRule": rule}, worked)

        with AtTheDesk(), Program(env=env) as app:
            app.wait_for_window("main")
            loaded = time.time()
            monitors = app.monitors()

            shown = wait_for(lambda: "toast" in labels(app), work_left_s + LATE_BOUND_S, 0.1)
            shown_at = time.time()
            self.assertTrue(shown, labels(app))
            self.assertEqual(lock_labels(app), [])
            app.wait_for_window("toast")
            until = int(app.eval("return new URLSearchParams(location.search).get('until')", label="toast"))
            text = app.wait_until("return document.querySelector('.toast')?.textContent", label="toast", timeout=10)
            print(f"warning up {shown_at - loaded:.1f} s after the page loaded, {until / 1000 - shown_at:.1f} s "
                  f"before its break: {text}")
            self.assertIn("বিরতি আসছে", text)
            self.assertEqual(len(wait_for(lambda: x_windows(WARNING_TITLE), 10)), 1)
            self.assertLessEqual(until / 1000 - shown_at, warn_sec + 1)
            print(f"screenshot: {screenshot(artifact_path('schedule-break-warning.png'))}")

            engaged = wait_for(lambda: lock_labels(app) == LOCKS, until / 1000 - time.time() + LATE_BOUND_S, 0.1)
            engaged_at = time.time()
            print(f"break lock {engaged_at - until / 1000:+.2f} s from the warned moment")
            self.assertTrue(engaged, labels(app))
            payload = json.loads(app.invoke("lock_payload"))
            self.assertEqual(payload["kind"], "break")
            self.assertEqual(payload["endsAt"] - payload["startsAt"], 60000)
            self.assertEqual(payload["postponesLeft"], 2)
            self.assertTrue(payload["canEscape"])
            self.assert_lock_on_both_monitors(app, monitors, "বাধ্যতামূলক বিরতি")
            self.assertTrue(wait_for(lambda: "toast" not in labels(app), 5), labels(app))
            print(f"screenshot: {screenshot(artifact_path('schedule-break-lock.png'))}")

            ends_at = payload["endsAt"] / 1000
            released = wait_for(lambda: lock_labels(app) == [], ends_at - time.time() + LATE_BOUND_S, 0.1)
            released_at = time.time()
            print(f"break released {released_at - ends_at:+.2f} s from its end")
            self.assertTrue(released, labels(app))
            self.assertGreaterEqual(released_at, ends_at - 0.5)
            self.assertFalse(app.invoke("lock_is_active"))
            self.assertTrue(wait_for(lambda: not lock_x_windows(monitors), 5), x_windows(MAIN_TITLE))

            # The work starts over: no warning straight after the break.
            time.sleep(2)
            self.assertNotIn("toast", labels(app))
            self.assertEqual(lock_labels(app), [])

    def test_the_lock_test_button_opens_a_25_second_lock(self):
        idle_prayer = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}
        env = self.use_store({"prayers": [idle_prayer], "autostart": False, "breakRule": no_break_rule()})

        with Program(env=env) as app:
            content = app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.topbar [role=button]') !== null")
            self.assertTrue(main_visible(app))
            monitors = app.monitors()

            # The first button so named is the top bar's lock test; a real click on it.
            rect = app.eval(
                "const b = [...document.querySelectorAll('[role=button]')]"
                "  .find(e => e.textContent.trim() === 'পরীক্ষা');"
                "const r = b.getBoundingClientRect();"
                "return [r.left + r.width / 2, r.top + r.height / 2, devicePixelRatio];"
            )
            x = content.x + round(rect[0] * rect[2])
            y = content.y + round(rect[1] * rect[2])
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=x_env(), check=True)
            clicked = time.time()

            engaged = wait_for(lambda: lock_labels(app) == LOCKS, LATE_BOUND_S, 0.1)
            print(f"test lock up {time.time() - clicked:.2f} s after the click")
            self.assertTrue(engaged, labels(app))
            payload = json.loads(app.invoke("lock_payload"))
            self.assertEqual((payload["kind"], payload["prayerName"]), ("prayer", "পরীক্ষা"))
            self.assertEqual(payload["endsAt"] - payload["startsAt"], 25000)
            self.assert_lock_on_both_monitors(app, monitors, "পরীক্ষা")

            ends_at = payload["endsAt"] / 1000
            time.sleep(max(0.0, ends_at - 3 - time.time()))
            self.assertEqual(lock_labels(app), LOCKS)
            released = wait_for(lambda: lock_labels(app) == [], ends_at - time.time() + LATE_BOUND_S, 0.1)
            released_at = time.time()
            print(f"test lock released {released_at - ends_at:+.2f} s from its end "
                  f"({released_at - clicked:.1f} s after the click)")
            self.assertTrue(released, labels(app))
            self.assertGreaterEqual(released_at, ends_at - 0.5)
            self.assertFalse(app.invoke("lock_is_active"))
            self.assertTrue(main_visible(app))


if __name__ == "__main__":
    main()
