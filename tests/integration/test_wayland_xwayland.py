"""The program as an X11 client (GDK_BACKEND=x11) inside a headless sway session, through sway's
Xwayland, where the X server hears only the input that goes to X windows:

  - the log says once that the program runs through Xwayland and what that allows;
  - idle time comes from the Wayland session's own source (KDE's idle protocol on sway), named
    once in the log; input sent through the compositor resets idle_seconds, which then grows by
    a second a second.
"""
# ctest-timeout: 180

import time
import unittest

from harness import Program, main
from test_wayland_sway import IDLE_PRAYER, store
from wayland_session import Sway


class XwaylandTest(unittest.TestCase):
    def setUp(self):
        self.session = Sway(xwayland=True).__enter__()
        self.addCleanup(self.session.__exit__)

    def test_idle_time_follows_input_through_the_wayland_session(self):
        s = self.session
        settings = {"prayers": [IDLE_PRAYER], "autostart": False, "breakRule": {"enabled": False}}
        env = {"TZ": "UTC", "GDK_BACKEND": "x11", "DISPLAY": s.x_display()}
        with Program(args=["--autostart"], env=env, data_files=store(settings), session=s) as app:
            app.wait_for_window("main")
            log = app.log_text("velmora")
            self.assertEqual(log.count("through Xwayland"), 1, log)
            self.assertEqual(log.count("input clock: "), 1, log)
            self.assertIn("input clock: org_kde_kwin_idle", log)

            s.move_cursor(5, 5)
            just_after = app.invoke("idle_seconds")
            time.sleep(2.0)
            later = app.invoke("idle_seconds")
            s.move_cursor(5, 5)
            again = app.invoke("idle_seconds")
            print(f"idle_seconds {just_after} just after a cursor move, {later} two seconds on, {again} after "
                  f"another move")
            self.assertGreaterEqual(just_after, 0)
            self.assertLess(just_after, 0.5)
            self.assertGreater(later, 1.5)
            self.assertLess(later, 3.0)
            self.assertLess(again, 0.5)


if __name__ == "__main__":
    main()
