"""The program on a headless mutter session with two virtual monitors (no layer shell; GNOME's
idle monitor on the session bus):

  - a prayer at the next minute makes one lock window fullscreen on each monitor; when another
    program opens a window during the lock, a lock window is the active one again within about
    a second, each still fullscreen on its own monitor; the lock ends at the prayer's end;
  - the warning of a short break rule opens on the first monitor at its size;
  - pointer input sent through mutter's remote-desktop interface resets idle_seconds, which then
    grows by a second a second, in step with mutter's own idle monitor;
  - the program killed during a lock: its next run covers every monitor again within a second.

Geometry: what the compositor tells each surface (its size, its monitor, whether it is
fullscreen and active), and pictures of both monitors through mutter's screen cast.
"""
# ctest-timeout: 480

import time
import unittest

from harness import artifact_path, main, wait_for
from wayland_session import LOCKS, OTHER, OUTPUTS, PRAYER, Mutter, SessionChecks, colour_share, kill_during_a_lock

BACKGROUND = "#000000"  # mutter's empty monitor, without a desktop shell


class MutterTest(SessionChecks, unittest.TestCase):
    def setUp(self):
        self.session = Mutter().__enter__()
        self.addCleanup(self.session.__exit__)

    def placements(self, app):
        found = []
        for label in LOCKS:
            s = app.surface(label)
            found.append((s["layer"], s["fullscreen"], s["monitor"], s["width"], s["height"]))
        return found

    def active_lock(self, app):
        return [label for label in LOCKS if app.surface(label)["activated"]]

    def test_a_prayer_makes_each_monitor_a_lock_that_comes_back_on_top_and_ends_on_time(self):
        s = self.session
        program, start = self.prayer_program()
        with program as app:
            self.wait_for_page(app)
            self.assertEqual([(m["x"], m["y"], m["width"], m["height"]) for m in app.monitors()], OUTPUTS)
            s.open_other_window("another program")
            self.wait_for_lock(app, start)
            expected = [(False, True, i, w, h) for i, (_, _, w, h) in enumerate(OUTPUTS)]
            self.assertTrue(wait_for(lambda: self.placements(app) == expected, 5), self.placements(app))
            self.assertTrue(wait_for(lambda: len(self.active_lock(app)) == 1, 5), self.active_lock(app))

            # Another program opens a window and takes the focus; the guard brings the locks back.
            s.open_other_window("opened during the lock")
            taken = wait_for(lambda: not self.active_lock(app), 5, 0.02)
            self.assertTrue(taken, "the new window never became active")
            taken_at = time.time()
            back = wait_for(lambda: len(self.active_lock(app)) == 1, 5, 0.02)
            print(f"a lock window active again {time.time() - taken_at:.2f} s after the other window took it")
            self.assertTrue(back, self.active_lock(app))
            self.assertTrue(wait_for(lambda: self.placements(app) == expected, 5), self.placements(app))
            time.sleep(1.5)  # and it stays so: no window goes back and forth
            self.assertEqual(len(self.active_lock(app)), 1)
            self.assertEqual(self.placements(app), expected)
            for label in LOCKS:
                app.wait_until("return document.body.innerText.includes('" + PRAYER + "')", label=label, timeout=20)
            picture = s.screenshot(artifact_path("wayland-mutter-lock.png"))
            print(f"screenshot: {picture}")
            for x, y, w, h in OUTPUTS:
                self.assertEqual(colour_share(picture, x, y, w, h, OTHER), 0.0, (x, y))

            self.wait_for_release(app, start)
            picture = s.screenshot(artifact_path("wayland-mutter-released.png"))
            print(f"screenshot: {picture}")
            self.assertGreater(colour_share(picture, 0, 0, 3200, 1080, OTHER), 0.01)

    def test_the_break_warning_opens_on_the_first_monitor_and_idle_follows_input(self):
        s = self.session
        with self.break_program() as app:
            app.wait_for_window("main")
            self.assert_input_clock(app, "org.gnome.Mutter.IdleMonitor")

            self.wait_for_toast(app)
            surface = {}

            def placed():
                surface.update(app.surface("toast"))
                return (surface["layer"], surface["fullscreen"], surface["monitor"], surface["width"],
                        surface["height"]) == (False, False, 0, 330, 64)

            self.assertTrue(wait_for(placed, 5), surface)
            print(f"screenshot: {s.screenshot(artifact_path('wayland-mutter-warning.png'))}")

            _, later = self.assert_idle_follows_input(app, s.move_pointer)
            mutter_ms = s.idle_ms()
            print(f"mutter's own idle time: {mutter_ms} ms")
            self.assertLess(abs(later - mutter_ms / 1000), 0.5)

    def test_a_killed_program_covers_every_monitor_again_at_once(self):
        kill_during_a_lock(self, self.session, OUTPUTS, [BACKGROUND, OTHER])


if __name__ == "__main__":
    main()
