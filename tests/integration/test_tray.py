"""The tray icon on the session bus: its title, icon and menu, and what the items do."""
# ctest-timeout: 120

import os
import struct
import time
import unittest

from harness import MAIN_TITLE, Program, main


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class TrayTest(unittest.TestCase):
    def test_tray_menu_opens_settings_and_quits(self):
        with Program() as app:
            app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")
            tray = app.tray()
            props = tray["properties"]
            self.assertEqual(props["Title"], "তারভেলিন")
            self.assertEqual(props["Status"], "Active")
            icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
            self.assertEqual(png_size(icon), (32, 32))
            self.assertEqual([label for _, label in tray["items"]], ["সেটিংস খুলুন", "অ্যাপ বন্ধ করুন"])

            app.window_action("main", "hide")
            time.sleep(0.3)
            self.assertEqual(app.x_windows(MAIN_TITLE), [])
            app.tray_click("সেটিংস খুলুন")
            app.wait_for_x_window(MAIN_TITLE)

            app.tray_click("অ্যাপ বন্ধ করুন")
            self.assertEqual(app.wait_exit(10), 0)


if __name__ == "__main__":
    main()
