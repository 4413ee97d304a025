"""Lock windows prepared ahead of a due lock: hidden, with their pages loaded and painted, until
the engage shows them; the page then shows the payload the engage stored."""
# ctest-timeout: 120

import json
import time
import unittest

from harness import MAIN_TITLE, Program, artifact_path, lock_labels, main, screenshot, x_windows


def payload(name, minutes=15):
    now = int(time.time() * 1000)
    return {"kind": "prayer", "prayerName": name, "startsAt": now, "endsAt": now + minutes * 60000}


def pill(app, label):
    return app.eval("return document.querySelector('.lock .lk-pill')?.textContent ?? null", label=label)


class LockPreparedTest(unittest.TestCase):
    def test_prepared_windows_stay_hidden_until_the_engage_shows_them(self):
        with Program() as app:
            app.wait_for_window("main")
            monitors = app.monitors()
            covers = {(m["x"], m["y"], m["width"], m["height"]) for m in monitors}

            def lock_x_windows():
                return [w for w in x_windows(MAIN_TITLE) if (w.x, w.y, w.width, w.height) in covers]

            prepared = payload("যোহর")
            self.assertEqual(app.invoke("lock_prepare", {"payload": json.dumps(prepared)}), 2)
            self.assertEqual(lock_labels(app, hidden=True), ["lock-0", "lock-1"])
            self.assertEqual(lock_labels(app), [])
            for label in ("lock-0", "lock-1"):
                app.wait_for_window(label)
                # Loaded and drawn with its payload, but nothing on the screen and no lock.
                app.wait_until("return document.querySelector('.lock .lk-count') !== null", label=label)
                self.assertEqual(app.eval("return document.visibilityState", label=label), "hidden")
                self.assertEqual(pill(app, label), "যোহর-এর সময়")
            time.sleep(0.5)
            self.assertEqual(lock_x_windows(), [])
            self.assertFalse(app.invoke("lock_is_active"))
            self.assertEqual(app.invoke("lock_payload"), "")
            # Preparing the same lock again opens nothing new.
            self.assertEqual(app.invoke("lock_prepare", {"payload": json.dumps(prepared)}), 0)
            app.eval("window.__prepared = true", label="lock-0")

            # The engage stores another payload; the same pages come up and show it.
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(payload("আসর"))}), 2)
            self.assertTrue(app.invoke("lock_is_active"))
            self.assertEqual(lock_labels(app), ["lock-0", "lock-1"])
            self.assertTrue(app.eval("return window.__prepared === true", label="lock-0"))
            for label in ("lock-0", "lock-1"):
                app.wait_until("return document.visibilityState === 'visible'", label=label)
                app.wait_until("return document.querySelector('.lock .lk-pill')?.textContent === 'আসর-এর সময়'",
                               label=label)
            deadline = time.monotonic() + 5
            while len(lock_x_windows()) < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(len(lock_x_windows()), 2, x_windows(MAIN_TITLE))
            time.sleep(0.5)
            print(f"screenshot: {screenshot(artifact_path('lock-prepared.png'))}")
            app.wait_for_log("velmora", "lock_prepare: 2 lock window(s) ready")
            app.wait_for_log("velmora", "lock_engage: 2 lock window(s) up")

            self.assertIsNone(app.invoke("lock_release"))
            self.assertEqual(lock_labels(app, hidden=True), [])


if __name__ == "__main__":
    main()
