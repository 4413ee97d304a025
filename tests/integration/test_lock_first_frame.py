"""A lock window is dark before its page has drawn: the window, its web view and the page's
body take the lock's darkest colour, so no monitor flashes light while a lock comes up."""
# ctest-timeout: 120

import json
import time
import unittest

from harness import Program, main

LOCK_DARK = "rgb(5, 11, 28)"
PAGE_LIGHT = "rgb(242, 246, 253)"
BODY_COLOUR = "return getComputedStyle(document.body).backgroundColor"


class LockFirstFrameTest(unittest.TestCase):
    def test_lock_pages_are_dark_under_the_lock_and_the_settings_page_keeps_its_colour(self):
        with Program() as app:
            app.wait_for_window("main")
            now = int(time.time() * 1000)
            payload = {"kind": "break", "startsAt": now, "endsAt": now + 300000}
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(payload)}), 2)
            for label in ("lock-0", "lock-1"):
                app.wait_for_window(label)
                app.wait_until("return document.querySelector('.lock.brk') !== null", label=label)
                self.assertEqual(app.eval(BODY_COLOUR, label=label), LOCK_DARK)
                # The page had its payload before it could ask for it.
                self.assertEqual(app.eval("return window.__TARVELIN__.initial", label=label), json.dumps(payload))
            self.assertEqual(app.eval(BODY_COLOUR), PAGE_LIGHT)
            app.invoke("lock_release", {})


if __name__ == "__main__":
    main()
