"""A second launch hands over to the running instance and ends with 0."""
# ctest-timeout: 120

import time
import unittest

from harness import MAIN_TITLE, Program, logs_besides_ready, main, window_labels


class SingleInstanceTest(unittest.TestCase):
    def test_second_launch_hands_over_and_writes_no_log(self):
        with Program() as app:
            app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")
            app.wait_for_log("velmora", "startup: autostart=")
            logs_before = logs_besides_ready(app)

            app.window_action("main", "hide")
            quiet = app.launch(["--autostart"])
            self.assertEqual(quiet.returncode, 0, quiet.stderr)
            time.sleep(0.5)
            self.assertEqual(app.x_windows(MAIN_TITLE), [])

            second = app.launch(["--some-argument"])
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stdout, "")
            # The running instance brings its window forward.
            app.wait_for_x_window(MAIN_TITLE)

            self.assertEqual(logs_besides_ready(app), logs_before)
            self.assertEqual(window_labels(app), ["main"])
            self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    main()
