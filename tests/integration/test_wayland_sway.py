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

import time
import unittest

from harness import artifact_path, main, wait_for
from wayland_session import LOCKS, OTHER, OUTPUTS, PRAYER, SessionChecks, Sway, colour_share, kill_during_a_lock

BACKGROUND = "#3f3f3f"  # sway's empty output


class SwayTest(SessionChecks, unittest.TestCase):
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
        program, start = self.prayer_program()
        with program as app:
            self.wait_for_page(app)
            s.open_other_window("another program")
            self.assertTrue(wait_for(lambda: any(v["name"] == "another program" for v in s.views()), 10))
            self.wait_for_lock(app, start)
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

            self.wait_for_release(app, start)
            time.sleep(0.5)
            picture = s.screenshot(artifact_path("wayland-sway-released.png"))
            print(f"screenshot: {picture}")
            self.assertGreater(colour_share(picture, *OUTPUTS[0], OTHER), 0.5)

    def test_the_break_warning_sits_bottom_right_and_idle_follows_input(self):
        s = self.session
        with self.break_program() as app:
            app.wait_for_window("main")
            self.assert_input_clock(app, "org_kde_kwin_idle")

            self.assert_warning_bottom_right(app, "wayland-sway-warning.png", OUTPUTS, BACKGROUND)
            self.assert_idle_follows_input(app, s.move_cursor)

    def test_a_killed_program_covers_every_output_again_at_once(self):
        # A keyboard on the seat, for the focus the covers take.
        self.session.popen(["wtype", "-s", "600000", "x"], log="keyboard.txt")
        kill_during_a_lock(self, self.session, OUTPUTS, [BACKGROUND, OTHER])


if __name__ == "__main__":
    main()
