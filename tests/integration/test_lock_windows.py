"""Lock windows and the break-warning window on a two-monitor display, driven from the page.

The store is seeded with nothing due (one disabled prayer, no break rule), so the settings
window's decision step stays out of the way and every command here is the test's own.
"""
# ctest-timeout: 240

import json
import os
import re
import shutil
import subprocess
import time
import unittest

import harness
from harness import (
    IDENTIFIER,
    MAIN_TITLE,
    Program,
    artifact_path,
    lock_labels,
    main,
    quiet_data_home,
    screenshot,
    x_env,
    x_windows,
)

WARNING_TITLE = "বিরতি"
OTHER_TITLE = "another program"


def wait_for(predicate, timeout, step=0.05):
    # This file polls at a finer step than the harness default.
    return harness.wait_for(predicate, timeout, step)


def xprop(window_id, *props):
    return subprocess.run(
        ["xprop", "-id", str(window_id), *props], capture_output=True, text=True, env=x_env()
    ).stdout


def xwininfo(*args):
    return subprocess.run(["xwininfo", *args], capture_output=True, text=True, env=x_env()).stdout


def root_stacking():
    """The root window's children, topmost first."""
    out = xwininfo("-root", "-children")
    return [int(h, 16) for h in re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)]


def top_level(window_id):
    """The root window's child that holds the window (its frame, for a managed one)."""
    root = int(re.search(r"Root window id: (0x[0-9a-f]+)", xwininfo("-id", str(window_id), "-tree")).group(1), 16)
    while True:
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", xwininfo("-id", str(window_id), "-tree")).group(1), 16)
        if parent == root:
            return window_id
        window_id = parent


def input_focus():
    out = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, env=x_env()).stdout
    return int(out.strip() or 0)


class LockWindowTest(unittest.TestCase):
    def setUp(self):
        self.data_home = quiet_data_home()
        self.addCleanup(shutil.rmtree, self.data_home, True)

    def log_lines(self, needle):
        path = os.path.join(self.data_home, IDENTIFIER, "logs", "velmora.log")
        try:
            with open(path, encoding="utf-8") as f:
                return [line for line in f.read().splitlines() if needle in line]
        except FileNotFoundError:
            return []

    def start_other_program(self):
        other = subprocess.Popen(
            ["xmessage", "-title", OTHER_TITLE, "-geometry", "500x200+300+300", "another program's window"],
            env=x_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        self.addCleanup(other.wait)
        self.addCleanup(other.terminate)
        found = wait_for(lambda: x_windows(OTHER_TITLE), 10)
        self.assertEqual(len(found), 1)
        return found[0].id

    def lock_x_windows(self, monitors):
        """The visible windows titled as the lock windows that exactly cover a monitor."""
        covers = {(m["x"], m["y"], m["width"], m["height"]) for m in monitors}
        return [w for w in x_windows(MAIN_TITLE) if (w.x, w.y, w.width, w.height) in covers]

    def test_engage_covers_each_monitor_keeps_on_top_and_release_removes(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            monitors = app.monitors()
            self.assertEqual(len(monitors), 2)
            other_id = self.start_other_program()

            now = app.eval("return Date.now()")
            payload = json.dumps({
                "kind": "prayer", "prayerName": "যোহর", "startsAt": now, "endsAt": now + 600000,
                "verseRotateSec": 18, "emergencyHoldMs": 10000,
            })
            self.assertEqual(app.invoke("lock_engage", {"payload": payload}), 2)
            self.assertEqual(lock_labels(app), ["lock-0", "lock-1"])
            self.assertTrue(app.invoke("lock_is_active"))

            # Each window's content is exactly its monitor, with no frame around it.
            locks = wait_for(lambda: len(self.lock_x_windows(monitors)) == 2 and self.lock_x_windows(monitors), 10)
            self.assertTrue(locks, x_windows(MAIN_TITLE))
            self.assertEqual(
                sorted((w.x, w.y, w.width, w.height) for w in locks),
                sorted((m["x"], m["y"], m["width"], m["height"]) for m in monitors),
            )
            for w in locks:
                # Out of the window manager's hands, as a screen locker's windows are.
                self.assertIn("Override Redirect State: yes", xwininfo("-id", str(w.id)))
                props = xprop(w.id, "_NET_WM_STATE", "WM_NORMAL_HINTS")
                self.assertIn("_NET_WM_STATE_ABOVE", props)
                self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
                # Not resizable: the smallest and largest sizes are its own.
                size = f"{w.width} by {w.height}"
                self.assertIn(f"program specified minimum size: {size}", props)
                self.assertIn(f"program specified maximum size: {size}", props)

            other_frame = top_level(other_id)

            def above_other():
                order = root_stacking()
                return other_frame in order and all(order.index(w.id) < order.index(other_frame) for w in locks)

            self.assertTrue(wait_for(above_other, 5), root_stacking())
            for label in ("lock-0", "lock-1"):
                app.wait_until("return document.body.innerText.includes('যোহর')", label=label, timeout=20)
            time.sleep(1.0)  # let the page's fade-in settle for the picture
            print(f"screenshot: {screenshot(artifact_path('lock-windows.png'))}")

            self.assertEqual(len(self.log_lines("[velmora_lib][INFO] lock_engage: 2 monitor(s)")), 1)
            self.assertEqual(len(self.log_lines("[velmora_lib][INFO] lock_engage: 2 lock window(s) up")), 1)

            # A second engage while engaged opens nothing and logs nothing.
            self.assertEqual(app.invoke("lock_engage", {"payload": "{\"kind\":\"break\"}"}), 2)
            self.assertEqual(lock_labels(app), ["lock-0", "lock-1"])
            self.assertEqual(sorted(w.id for w in self.lock_x_windows(monitors)), sorted(w.id for w in locks))
            self.assertEqual(len(self.log_lines("lock_engage:")), 2)
            self.assertEqual(app.invoke("lock_payload"), "{\"kind\":\"break\"}")

            # The user cannot close a lock window.
            app.window_action("lock-0", "close")
            time.sleep(0.5)
            self.assertEqual(lock_labels(app), ["lock-0", "lock-1"])

            # Another program takes the focus; the guard gives it back to a lock window, and
            # the keyboard stays grabbed by the lock meanwhile.
            lock_ids = [w.id for w in locks]
            self.assertIn(input_focus(), lock_ids)
            # Through the window manager first; a loaded one may let the request go, so then
            # straight from the other program, as a focus thief would.
            moved = False
            for attack in (["windowactivate"], ["windowfocus"], ["windowactivate"], ["windowfocus"]):
                subprocess.run(["xdotool", *attack, str(other_id)], env=x_env(), capture_output=True)
                taken = time.monotonic()
                if wait_for(lambda: input_focus() not in lock_ids, 1, 0.002):
                    moved = True
                    break
            self.assertTrue(moved, "the focus never moved")
            self.assertTrue(wait_for(lambda: input_focus() in lock_ids, 5, 0.01), "the focus did not come back")
            print(f"focus back in a lock window after {(time.monotonic() - taken) * 1000:.0f} ms")
            self.assertTrue(any(w["focused"] for w in app.windows() if w["label"].startswith("lock-")))
            self.assertTrue(wait_for(above_other, 2))

            self.assertIsNone(app.invoke("lock_release"))
            self.assertEqual(lock_labels(app), [])
            self.assertFalse(app.invoke("lock_is_active"))
            self.assertTrue(wait_for(lambda: not self.lock_x_windows(monitors), 5), x_windows(MAIN_TITLE))
            self.assertEqual(app.invoke("lock_payload"), "{\"kind\":\"break\"}")

    def test_warning_window_sits_in_the_primary_corner_and_its_timer_closes_it(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            primary = next(m for m in app.monitors() if m["primary"])

            # Far enough ahead that the page's own countdown cannot close the window before it
            # is stopped below, however slowly the window comes up.
            until = app.eval("return Date.now()") + 10000
            self.assertIsNone(app.invoke("toast_show", {"until": until}))
            app.wait_for_window("toast")
            # Leave the back end's timer as the only thing that closes it: the warning screen's
            # countdown, which closes its own window at the moment, is stopped once the screen
            # has rendered and started it.
            app.wait_until("return document.body.innerText.trim().length > 0", label="toast", timeout=30)
            # The countdown's timer starts after the first paint, which a loaded machine can put
            # well after the text shows: the text changes once it runs.
            shown = app.eval("return document.body.innerText", label="toast")
            app.wait_until(f"return document.body.innerText !== {json.dumps(shown)}", label="toast", timeout=30)
            app.eval(
                "const last = setTimeout(() => {}, 0);"
                "for (let id = 0; id <= last + 100; id++) clearInterval(id);"
                "return true;",
                label="toast",
            )

            window = app.wait_for_x_window(WARNING_TITLE)
            self.assertEqual((window.width, window.height), (330, 64))
            self.assertEqual(
                (window.x, window.y),
                (primary["x"] + primary["width"] - 330 - 18, primary["y"] + primary["height"] - 56 - 64),
            )
            props = xprop(window.id, "_NET_FRAME_EXTENTS", "_NET_WM_STATE")
            self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", props)
            self.assertIn("_NET_WM_STATE_ABOVE", props)
            self.assertFalse(next(w for w in app.windows() if w["label"] == "toast")["focused"])
            print(f"screenshot: {screenshot(artifact_path('warning-window.png'))}")

            def page_now():
                return app.eval("return Date.now()")

            # Still up after its moment, gone by five seconds after it. However slow the machine,
            # the page's time read before a look bounds it from below and the time read after it
            # bounds it from above: "up" counts from the first, "gone" from the second, so a slow
            # look that ends after the five seconds cannot tell, and is no failure.
            while True:
                before = page_now()
                up = "toast" in [w["label"] for w in app.windows()]
                after = page_now()
                if not up:
                    self.assertGreaterEqual(after, until + 5000 - 100, "closed before its five seconds")
                    print(f"warning: first seen closed by {after - until} ms after its moment")
                    break
                if before >= until + 1000:
                    break
                time.sleep(0.2)

            def gone():
                return "toast" not in [w["label"] for w in app.windows()]

            self.assertTrue(wait_for(gone, (until + 5000 + 30000 - page_now()) / 1000, 0.1))
            gone_at = page_now()
            print(f"warning closed {gone_at - until} ms after its moment")
            self.assertGreaterEqual(gone_at, until + 5000 - 100)
            self.assertEqual(x_windows(WARNING_TITLE), [])

    def test_a_second_warning_replaces_the_first(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            now = app.eval("return Date.now()")
            app.invoke("toast_show", {"until": now + 60000})
            app.wait_for_window("toast")
            app.invoke("toast_show", {"until": now + 90000.7})
            app.wait_for_window("toast")
            self.assertEqual([w["label"] for w in app.windows()].count("toast"), 1)
            self.assertEqual(app.eval("return location.search", label="toast"),
                             f"?screen=toast&until={int(now + 90000)}")
            self.assertEqual(len(wait_for(lambda: x_windows(WARNING_TITLE), 10)), 1)
            self.assertIsNone(app.invoke("toast_hide"))
            self.assertTrue(wait_for(lambda: "toast" not in [w["label"] for w in app.windows()], 5))

    def test_idle_seconds_follow_the_users_input(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            subprocess.run(["xdotool", "mousemove", "700", "500"], env=x_env(), check=True)
            self.assertLess(app.invoke("idle_seconds"), 1.0)
            time.sleep(1.5)
            idle = app.invoke("idle_seconds")
            self.assertGreaterEqual(idle, 1.4)
            self.assertLess(idle, 30)
            subprocess.run(["xdotool", "mousemove", "710", "510"], env=x_env(), check=True)
            self.assertLess(app.invoke("idle_seconds"), 1.0)


if __name__ == "__main__":
    main()
