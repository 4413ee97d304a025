"""The settings window at start: one window, its title, its size and place, the page."""
# ctest-timeout: 120

import re
import subprocess
import time

from harness import MAIN_TITLE, Program, artifact_path, main, screenshot, window_labels, x_env, x_window_geometry

import unittest

RECORD = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO)\] .*$")


class MainWindowTest(unittest.TestCase):
    def test_main_window_opens_centred_with_the_page(self):
        with Program() as app:
            window = app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")

            self.assertEqual((window.width, window.height), (1060, 740))
            self.assertEqual(window_labels(app), ["main"])

            monitors = app.monitors()
            self.assertEqual(
                [(m["x"], m["y"], m["width"], m["height"], m["primary"]) for m in monitors],
                [(0, 0, 1920, 1080, True), (1920, 0, 1280, 1024, False)],
            )
            primary = monitors[0]
            centre_x = window.x + window.width / 2
            centre_y = window.y + window.height / 2
            # The frame is centred; the content sits below the title bar by its height.
            self.assertAlmostEqual(centre_x, primary["x"] + primary["width"] / 2, delta=8)
            self.assertAlmostEqual(centre_y, primary["y"] + primary["height"] / 2, delta=30)

            icon = subprocess.run(
                ["xprop", "-id", str(window.id), "_NET_WM_ICON"], env=x_env(), capture_output=True, text=True
            ).stdout
            self.assertIn("Icon (32 x 32)", icon)

            self.assertEqual(app.eval("return document.title"), MAIN_TITLE)
            self.assertEqual(app.eval("return window.__TARVELIN__.label"), "main")
            app.wait_until("return document.getElementById('root').childElementCount > 0")
            shot = screenshot(artifact_path("main-window.png"))
            print(f"screenshot: {shot}")

    def test_window_does_not_shrink_below_its_minimum(self):
        with Program() as app:
            window = app.wait_for_x_window(MAIN_TITLE)
            subprocess.run(["xdotool", "windowsize", str(window.id), "100", "100"], env=x_env(), check=True)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                shrunk = x_window_geometry(window.id)
                if (shrunk.width, shrunk.height) != (1060, 740):
                    break
                time.sleep(0.1)
            self.assertEqual((shrunk.width, shrunk.height), (360, 520))

    def test_start_records_reach_both_files_once_and_stdout_twice(self):
        with Program() as app:
            app.wait_for_window("main")
            line = app.wait_for_log("velmora", "startup: autostart=").splitlines()
            startup = [l for l in line if "startup: autostart=" in l]
            self.assertEqual(len(startup), 1)
            self.assertRegex(startup[0], RECORD)
            self.assertIn("[velmora_lib][INFO] startup: autostart=false", startup[0])

            product = [l for l in app.log_text("Tarvelin").splitlines() if "startup: autostart=" in l]
            self.assertEqual(product, startup)
            out = [l for l in app.stdout_text().splitlines() if "startup: autostart=" in l]
            self.assertEqual(out, startup * 2)
            for text in (app.log_text("velmora"), app.log_text("Tarvelin")):
                for record in text.splitlines():
                    self.assertRegex(record, RECORD)


if __name__ == "__main__":
    main()
