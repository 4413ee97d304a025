"""The program on a headless KDE Plasma compositor (kwin_wayland's virtual back end) with two
outputs side by side (wlr layer-shell, ext-idle-notify-v1 beside KDE's own idle protocol):

  - a prayer at the next minute covers each output with its own lock window, above another
    program's windows (one opened before, one during the lock); KWin gives the keyboard to the
    window opened during the lock, and a lock window has it back within a moment and keeps it;
    the lock ends at the prayer's end;
  - the warning of a short break rule shows in the bottom-right corner of the first output;
  - the idle source is ext-idle-notify-v1, named once in the log; pointer input sent through
    the compositor resets idle_seconds, which then grows by a second a second;
  - the program killed during a lock: its next run covers every output again within a second.

Geometry: the compositor's configure of each surface and its output, as the program sees them,
and pictures of each output through KWin's screenshot interface, whose pixels show what is on top.
"""
# ctest-timeout: 480

import time
import unittest

from harness import artifact_path, main, wait_for
from wayland_session import LOCKS, OTHER, PRAYER, Kwin, SessionChecks, colour_share, kill_during_a_lock

BACKGROUND = "#000000"  # KWin's empty output, without a desktop shell


class KwinTest(SessionChecks, unittest.TestCase):
    def setUp(self):
        self.session = Kwin().__enter__()
        self.addCleanup(self.session.__exit__)

    def test_a_prayer_locks_each_output_above_other_windows_and_ends_on_time(self):
        s = self.session
        program, start = self.prayer_program()
        with program as app:
            self.wait_for_page(app)
            self.assertEqual([(m["x"], m["y"], m["width"], m["height"]) for m in app.monitors()], s.outputs)
            s.open_other_window("another program", log="before.txt")
            self.assertTrue(wait_for(lambda: "active" in s.log_of("before.txt").split(), 10), s.log_of("before.txt"))
            self.wait_for_lock(app, start)
            self.assertGreaterEqual(time.time(), start - 0.5)
            for index, label in enumerate(LOCKS):
                expected = (True, index, s.outputs[index][2], s.outputs[index][3])

                def placed():
                    surface = app.surface(label)
                    return (surface["layer"], surface["monitor"], surface["width"], surface["height"])

                wait_for(lambda: placed() == expected, 5)
                self.assertEqual(placed(), expected, label)
            self.assertIn("lock_engage: 2 lock window(s) up", app.log_text("velmora"))
            # The lock took the keyboard from the window that had it.
            self.assertTrue(wait_for(lambda: s.log_of("before.txt").split()[-1] == "inactive", 5),
                            s.log_of("before.txt"))

            # Another program opens a window during the lock: it is mapped under the locks. KWin
            # hands it the keyboard even so; the guard takes the keyboard back for a lock window.
            s.open_other_window("opened during the lock", log="during.txt")
            self.assertTrue(wait_for(lambda: "shown" in s.log_of("during.txt").split(), 10), s.log_of("during.txt"))
            for label in LOCKS:
                app.wait_until("return document.body.innerText.includes('" + PRAYER + "')", label=label, timeout=20)

            def focus_states():
                return [w["focused"] for w in app.windows() if w["label"] in LOCKS], s.log_of("during.txt").split()

            def one_lock_has_the_keyboard():
                locks, during = focus_states()
                return locks.count(True) == 1 and during[-1] != "active"

            self.assertTrue(wait_for(one_lock_has_the_keyboard, 5), focus_states())
            print(f"the window opened during the lock: {s.log_of('during.txt').split()}")
            time.sleep(1.5)  # and it stays so: the keyboard does not go back and forth
            self.assertTrue(one_lock_has_the_keyboard(), focus_states())
            self.assertEqual(s.log_of("before.txt").split()[-1], "inactive")
            picture = s.screenshot(artifact_path("wayland-kwin-lock.png"))
            print(f"screenshot: {picture}")
            for x, y, w, h in s.outputs:
                self.assertEqual(colour_share(picture, x, y, w, h, OTHER), 0.0, (x, y))
                self.assertLess(colour_share(picture, x, y, w, h, BACKGROUND), 0.01, (x, y))

            self.wait_for_release(app, start)
            time.sleep(0.5)
            picture = s.screenshot(artifact_path("wayland-kwin-released.png"))
            print(f"screenshot: {picture}")
            self.assertGreater(colour_share(picture, *s.outputs[0], OTHER), 0.01)

    def test_the_break_warning_sits_bottom_right_and_idle_follows_input(self):
        s = self.session
        with self.break_program() as app:
            app.wait_for_window("main")
            self.assert_input_clock(app, "ext-idle-notify-v1")

            self.assert_warning_bottom_right(app, "wayland-kwin-warning.png", s.outputs, BACKGROUND)
            self.assert_idle_follows_input(app, s.move_pointer)

    def test_a_killed_program_covers_every_output_again_at_once(self):
        kill_during_a_lock(self, self.session, self.session.outputs, [BACKGROUND, OTHER])


if __name__ == "__main__":
    main()
