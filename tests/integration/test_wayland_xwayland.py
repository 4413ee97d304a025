"""The program as an X11 client (GDK_BACKEND=x11) inside a headless sway session, through sway's
Xwayland, where the X server hears only the input that goes to X windows:

  - the log says once that the program runs through Xwayland and what that allows;
  - idle time comes from the Wayland session's own source (KDE's idle protocol on sway), named
    once in the log; input sent through the compositor resets idle_seconds, which then grows by
    a second a second.
"""
# ctest-timeout: 180

import unittest

from harness import Program, main
from wayland_session import IDLE_PRAYER, SessionChecks, Sway, store


class XwaylandTest(SessionChecks, unittest.TestCase):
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
            self.assert_input_clock(app, "org_kde_kwin_idle")

            self.assert_idle_follows_input(app, s.move_cursor)
            s.move_cursor(5, 5)
            again = app.invoke("idle_seconds")
            print(f"idle_seconds {again} after another move")
            self.assertLess(again, 0.5)


if __name__ == "__main__":
    main()
