"""The very first start, with no store file, inside a prayer that is already running.

The clock is set (TZ) so that one of the default prayers is running, with as much of it left as
the hour allows.

  - a start without "--autostart" shows the settings window and opens no lock; the page logs
    once that it left the running prayer alone; a prayer the user then adds for the next minute
    locks both monitors at that minute;
  - with "--autostart" the settings window stays hidden, and no lock opens either.
"""
# ctest-timeout: 300

import json
import time
import unittest

from harness import MAIN_TITLE, Program, artifact_path, lock_labels, main, screenshot, wait_for, x_windows

LOCKS = ["lock-0", "lock-1"]
# Slack for the one-second step and the windows to open, not a target.
LATE_BOUND_S = 10
# The default prayers: name, start (minutes into the day), duration in minutes.
DEFAULT_PRAYERS = [("ফজর", 5 * 60, 25), ("যোহর", 13 * 60 + 15, 25), ("আসর", 16 * 60 + 30, 20),
                   ("মাগরিব", 18 * 60 + 15, 20), ("এশা", 19 * 60 + 45, 30)]


def inside_a_prayer(now):
    """A whole-hour zone in which a default prayer runs at `now`, the one with most time left:
    (zone, prayer name, minutes left)."""
    utc = time.gmtime(now)
    minute_of_day = utc.tm_hour * 60 + utc.tm_min
    best = None
    for ahead in range(-12, 15):
        local = (minute_of_day + ahead * 60) % (24 * 60)
        for name, start, duration in DEFAULT_PRAYERS:
            left = start + duration - local
            if start <= local and left > 0 and (best is None or left > best[2]):
                best = (f"Etc/GMT{-ahead:+d}", name, left)  # these zones count hours west
    return best


def left_alone(name):
    return f"first start during {name}: not locked until its next time"


def main_visible(app):
    return next(w for w in app.windows() if w["label"] == "main")["visible"]


def lock_x_windows(monitors):
    covers = {(m["x"], m["y"], m["width"], m["height"]) for m in monitors}
    return [w for w in x_windows(MAIN_TITLE) if (w.x, w.y, w.width, w.height) in covers]


# Types into the page's own fields the way an input event from the user does.
TYPE_INTO = """
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
"""


class FirstStartTest(unittest.TestCase):
    def assert_left_alone(self, app, name):
        app.wait_until("return document.querySelector('.app') !== null")
        app.wait_for_log("Tarvelin", left_alone(name))
        # The step has run a few times since it decided: still no lock.
        app.wait_until("return new Promise(r => setTimeout(() => r(true), 3000))", timeout=20)
        self.assertEqual(lock_labels(app, hidden=True), [])
        self.assertFalse(app.invoke("lock_is_active"))
        pill = app.eval("return document.querySelector('.status').textContent")
        print(f"pill: {pill}")
        self.assertNotIn("চলছে", pill)

    def test_a_first_start_inside_a_prayer_shows_the_settings_and_locks_the_next_prayer(self):
        zone, name, left = inside_a_prayer(time.time())
        print(f"{name} runs for {left} more minute(s) in {zone}")
        with Program(env={"TZ": zone}) as app:
            app.wait_for_window("main")
            self.assert_left_alone(app, name)
            self.assertTrue(main_visible(app))
            self.assertEqual(len(x_windows(MAIN_TITLE)), 1)
            self.assertEqual(app.log_text("Tarvelin").count(left_alone(name)), 1)
            monitors = app.monitors()
            self.assertEqual(len(monitors), 2)

            # The user adds a prayer for the next minute, one that starts after the first start.
            start = (int(time.time()) // 60 + 1) * 60
            if start - time.time() < 15:
                start += 60
            clock = app.eval(
                f"const d = new Date({start * 1000});"
                "return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');"
            )
            app.eval(
                "[...document.querySelectorAll('[role=button]')]"
                "  .find(e => e.textContent.includes('ওয়াক্ত যোগ')).click();"
            )
            app.wait_until("return document.querySelectorAll('.prow').length === 6")
            app.eval(
                TYPE_INTO + "const row = [...document.querySelectorAll('.prow')].at(-1);"
                f"type(row.querySelector('input[type=time]'), {json.dumps(clock)});"
                "type(row.querySelector('input[type=number]'), '1');"
            )
            app.wait_until(
                "const row = [...document.querySelectorAll('.prow')].at(-1);"
                f"return row.querySelector('input[type=time]').value === {json.dumps(clock)};"
            )
            print(f"prayer added for {clock}, {start - time.time():.1f} s ahead")
            self.assertEqual(lock_labels(app), [])

            engaged = wait_for(lambda: lock_labels(app) == LOCKS, start - time.time() + LATE_BOUND_S, 0.1)
            print(f"locked {time.time() - start:+.2f} s from the prayer's minute")
            self.assertTrue(engaged, app.windows())
            self.assertGreaterEqual(time.time(), start - 0.5)
            payload = json.loads(app.invoke("lock_payload"))
            self.assertEqual(
                {k: payload[k] for k in ("kind", "prayerName", "startsAt", "endsAt")},
                {"kind": "prayer", "prayerName": "নতুন ওয়াক্ত", "startsAt": start * 1000,
                 "endsAt": (start + 60) * 1000},
            )
            found = wait_for(lambda: len(lock_x_windows(monitors)) == 2, 10)
            self.assertTrue(found, x_windows(MAIN_TITLE))
            for label in LOCKS:
                app.wait_until(
                    "return document.querySelector('.lock .lk-pill')?.textContent.includes('নতুন ওয়াক্ত')",
                    label=label, timeout=20,
                )
            print(f"screenshot: {screenshot(artifact_path('first-start-next-prayer-lock.png'))}")

    def test_a_first_start_from_the_session_inside_a_prayer_stays_hidden_and_unlocked(self):
        zone, name, _ = inside_a_prayer(time.time())
        with Program(args=["--autostart"], env={"TZ": zone}) as app:
            app.wait_for_window("main")
            self.assert_left_alone(app, name)
            self.assertFalse(main_visible(app))
            self.assertEqual(x_windows(MAIN_TITLE), [])


if __name__ == "__main__":
    main()
