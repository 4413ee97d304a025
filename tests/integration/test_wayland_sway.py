"""The program on a headless sway session with two outputs (wlr layer-shell, KDE idle protocol):

  - a prayer at the next minute covers each output with its own lock window, above another
    program's windows (one opened before, one during the lock) and with the keyboard, and the
    lock ends at the prayer's end;
  - the warning of a short break rule shows in the bottom-right corner of the first output;
  - input sent through the compositor resets idle_seconds, which then grows by a second a second;
  - the program killed during a lock: its next run covers every output again within a second.

Geometry: the compositor's configure of each surface and its output, as the program sees them,
and grim pictures of the outputs, whose pixels show what is on top.
"""
# ctest-timeout: 480

import math
import time
import unittest

from harness import Program, artifact_path, lock_labels, main, wait_for
from wayland_session import OUTPUTS, Sway, colour_share, kill_during_a_lock

LOCKS = ["lock-0", "lock-1"]
PRAYER = "আসর"
BACKGROUND = "#3f3f3f"  # sway's empty output
OTHER = "#ff00ff"  # the other program's windows
LATE_BOUND_S = 10
IDLE_PRAYER = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}


# A break rule of the shortest work period the field allows, all but a few seconds of it
# already worked, so the warning comes soon after the start.
SHORT_BREAK_RULE = {"enabled": True, "workMin": 5, "breakMin": 1, "idleResetMin": 120, "warnSec": 8,
                    "postponeMin": 5, "postponeMax": 2, "fromTime": "00:00", "toTime": "23:59", "days": []}
WORK_LEFT_S = 12


def store(settings, worked_ms=0):
    return {"settings.json": {"settings": settings,
                              "breakState": {"workedMs": worked_ms, "postpones": 0, "lastBreakAt": 0}}}


def short_break_store():
    settings = {"prayers": [IDLE_PRAYER], "autostart": False, "breakRule": SHORT_BREAK_RULE}
    return store(settings, SHORT_BREAK_RULE["workMin"] * 60000 - WORK_LEFT_S * 1000)


def prayer_next_minute():
    now = time.time()
    start = math.ceil(now / 60) * 60
    if start - now < 15:  # room for the program to start and load its page first
        start += 60
    local = time.gmtime(start)
    prayer = {"id": "soon", "name": PRAYER, "time": f"{local.tm_hour:02d}:{local.tm_min:02d}",
              "duration": 1, "enabled": True, "days": []}
    return prayer, start


class SwayTest(unittest.TestCase):
    def setUp(self):
        self.session = Sway().__enter__()
        self.addCleanup(self.session.__exit__)

    def assert_covers_outputs(self, app):
        monitors = app.monitors()
        self.assertEqual([(m["x"], m["y"], m["width"], m["height"]) for m in monitors], OUTPUTS)
        for index, label in enumerate(LOCKS):
            def placed():
                surface = app.surface(label)
                return (surface["layer"], surface["monitor"], surface["width"], surface["height"])
            # The output is known once the compositor has shown the surface there.
            expected = (True, index, OUTPUTS[index][2], OUTPUTS[index][3])
            wait_for(lambda: placed() == expected, 5)
            self.assertEqual(placed(), expected, label)

    def test_a_prayer_locks_each_output_above_other_windows_and_ends_on_time(self):
        s = self.session
        # A keyboard on the seat for the time of the test (the headless seat has none).
        s.popen(["wtype", "-s", "600000", "x"], log="keyboard.txt")
        prayer, start = prayer_next_minute()
        settings = {"prayers": [prayer], "autostart": False, "breakRule": {"enabled": False}}
        with Program(args=["--autostart"], env={"TZ": "UTC"}, data_files=store(settings), session=s) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            s.open_other_window("another program")
            self.assertTrue(wait_for(lambda: any(v["name"] == "another program" for v in s.views()), 10))
            self.assertLess(time.time(), start, "the page took too long to load for this minute")

            engaged = wait_for(lambda: lock_labels(app) == LOCKS, start - time.time() + LATE_BOUND_S)
            print(f"locked {time.time() - start:+.2f} s from the prayer's minute")
            self.assertTrue(engaged, app.windows())
            self.assertGreaterEqual(time.time(), start - 0.5)
            self.assert_covers_outputs(app)
            self.assertIn("lock_engage: 2 lock window(s) up", app.log_text("velmora"))

            # Another program opens a window during the lock: it is mapped and laid out, but
            # stays under the locks and does not get the keyboard.
            s.open_other_window("opened during the lock")
            self.assertTrue(wait_for(lambda: any(v["name"] == "opened during the lock" and v["visible"]
                                                 for v in s.views()), 10), s.views())
            for label in LOCKS:
                app.wait_until("return document.body.innerText.includes('" + PRAYER + "')", label=label, timeout=20)
            time.sleep(1.0)
            self.assertTrue(wait_for(lambda: [w["focused"] for w in app.windows() if w["label"] in LOCKS].count(True)
                                     == 1, 5), app.windows())
            self.assertFalse(any(v["focused"] for v in s.views()), [(v["name"], v["focused"]) for v in s.views()])
            picture = s.screenshot(artifact_path("wayland-sway-lock.png"))
            print(f"screenshot: {picture}")
            for x, y, w, h in OUTPUTS:
                self.assertEqual(colour_share(picture, x, y, w, h, OTHER), 0.0, (x, y))
                self.assertEqual(colour_share(picture, x, y, w, h, BACKGROUND), 0.0, (x, y))

            released = wait_for(lambda: lock_labels(app) == [], start + 60 - time.time() + LATE_BOUND_S)
            print(f"released {time.time() - (start + 60):+.2f} s from the prayer's end")
            self.assertTrue(released, app.windows())
            self.assertGreaterEqual(time.time(), start + 60 - 0.5)
            time.sleep(0.5)
            picture = s.screenshot(artifact_path("wayland-sway-released.png"))
            print(f"screenshot: {picture}")
            self.assertGreater(colour_share(picture, *OUTPUTS[0], OTHER), 0.5)

    def test_the_break_warning_sits_bottom_right_and_idle_follows_input(self):
        s = self.session
        if time.gmtime().tm_hour == 23 and time.gmtime().tm_min == 59:
            time.sleep(61 - time.gmtime().tm_sec)
        with Program(args=["--autostart"], env={"TZ": "UTC"}, data_files=short_break_store(), session=s) as app:
            app.wait_for_window("main")
            log = app.log_text("velmora")
            self.assertEqual(log.count("input clock: "), 1, log)
            self.assertIn("input clock: org_kde_kwin_idle", log)

            self.assertTrue(wait_for(lambda: "toast" in [w["label"] for w in app.windows()], 30), app.windows())
            app.wait_until("return document.querySelector('.toast')?.textContent", label="toast", timeout=10)
            surface = app.surface("toast")
            self.assertEqual((surface["layer"], surface["monitor"], surface["width"], surface["height"]),
                             (True, 0, 330, 64))
            time.sleep(0.5)
            picture = s.screenshot(artifact_path("wayland-sway-warning.png"))
            print(f"screenshot: {picture}")
            _, _, width, height = OUTPUTS[0]
            x, y = width - 18 - 330, height - 56 - 64
            self.assertEqual(colour_share(picture, x, y, 330, 64, BACKGROUND), 0.0)
            self.assertEqual(colour_share(picture, x + 330, y, 18, 64, BACKGROUND), 1.0)  # right margin
            self.assertEqual(colour_share(picture, x, y + 64, 330, 56, BACKGROUND), 1.0)  # bottom margin
            self.assertEqual(colour_share(picture, *OUTPUTS[1], BACKGROUND), 1.0)

            s.move_cursor(5, 5)
            just_after = app.invoke("idle_seconds")
            time.sleep(2.0)
            later = app.invoke("idle_seconds")
            print(f"idle_seconds {just_after} just after a cursor move, {later} two seconds on")
            self.assertGreaterEqual(just_after, 0)
            self.assertLess(just_after, 0.5)
            self.assertGreater(later, 1.5)
            self.assertLess(later, 3.0)
    def test_a_killed_program_covers_every_output_again_at_once(self):
        # A keyboard on the seat, for the focus the covers take.
        self.session.popen(["wtype", "-s", "600000", "x"], log="keyboard.txt")
        kill_during_a_lock(self, self.session, OUTPUTS, [BACKGROUND, OTHER])


if __name__ == "__main__":
    main()
