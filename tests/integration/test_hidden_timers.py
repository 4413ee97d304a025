"""The settings page keeps its one-second timer while its window is hidden."""
# ctest-timeout: 240

import statistics
import time
import unittest

from harness import MAIN_TITLE, Program, main

HIDDEN_SECONDS = 60


class HiddenTimersTest(unittest.TestCase):
    def test_interval_keeps_firing_each_second_while_hidden(self):
        with Program() as app:
            app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")
            app.eval(
                "window.__ticks = []; setInterval(() => window.__ticks.push(performance.now()), 1000);"
            )
            time.sleep(3)
            app.window_action("main", "hide")
            hidden_at = app.eval("return performance.now()")
            self.assertEqual(app.x_windows(MAIN_TITLE), [])
            self.assertEqual(app.eval("return document.visibilityState"), "hidden")

            time.sleep(HIDDEN_SECONDS)
            ticks = app.eval("return window.__ticks")
            still_hidden = app.eval("return document.visibilityState")

        hidden = [t for t in ticks if t > hidden_at]
        intervals = [(b - a) / 1000 for a, b in zip(hidden, hidden[1:])]
        print(f"firings in {HIDDEN_SECONDS} s hidden: {len(hidden)}")
        print("intervals (s): " + " ".join(f"{i:.3f}" for i in intervals))
        if intervals:
            print(
                f"median {statistics.median(intervals):.3f} s, min {min(intervals):.3f} s, "
                f"max {max(intervals):.3f} s"
            )
        self.assertEqual(still_hidden, "hidden")
        # A throttled page fires about every two seconds (some 30 times); an unthrottled one
        # about 60 times. The bound sits far from both.
        self.assertGreaterEqual(len(hidden), 50)


if __name__ == "__main__":
    main()
