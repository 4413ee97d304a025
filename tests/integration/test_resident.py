"""Resident behaviour of the real program: hidden start, close to hide, one instance, the tray.

The test display runs no tray host. The tests stand in for one: they read the indicator's
menu and send its clicks over the session bus (the status-notifier item and its dbusmenu,
as a panel does), so the menu items reach the same handler a panel's click does.
"""
# ctest-timeout: 300

import json
import os
import re
import subprocess
import time
import unittest

from harness import MAIN_TITLE, Program, artifact_path, logs_besides_ready, main, screenshot, x_windows

OPEN_TEXT = "সেটিংস খুলুন"
QUIT_TEXT = "অ্যাপ বন্ধ করুন"
ITEM_PATH = "/org/ayatana/NotificationItem/com_velmora_app_tray"
MENU_PATH = ITEM_PATH + "/Menu"


def gdbus(app, *args, timeout=10):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=app.bus.address)
    return subprocess.run(["gdbus", *args], env=env, capture_output=True, text=True, timeout=timeout)


def tray_owner(app, timeout=20):
    """The bus name that serves the tray item: the first instance's unique name."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        names = gdbus(app, "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames").stdout
        for name in re.findall(r"'(:[0-9.]+)'", names):
            out = gdbus(app, "introspect", "--session", "--dest", name, "--object-path", ITEM_PATH)
            if out.returncode == 0 and "org.kde.StatusNotifierItem" in out.stdout:
                return name
        time.sleep(0.2)
    raise TimeoutError("no tray item on the session bus")


def tray_property(app, owner, name):
    out = gdbus(app, "call", "--session", "--dest", owner, "--object-path", ITEM_PATH, "--method",
                "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)
    return out.stdout.strip()


def tray_menu(app, owner):
    """[(item id, label)] of the menu's top level, in order."""
    out = gdbus(app, "call", "--session", "--dest", owner, "--object-path", MENU_PATH, "--method",
                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return [(int(i), label) for i, label in
            re.findall(r"<\((\d+), \{[^}]*'label': <'([^']*)'>", out.stdout)]


def tray_click(app, owner, label):
    item = next(i for i, text in tray_menu(app, owner) if text == label)
    return gdbus(app, "call", "--session", "--dest", owner, "--object-path", MENU_PATH, "--method",
                 "com.canonical.dbusmenu.Event", str(item), "clicked", "<int32 0>", "0")


def wait_for_page(app, label="main"):
    # readyState alone may still be that of the document before the page.
    app.wait_for_window(label)
    app.wait_until("return document.getElementById('root')?.childElementCount > 0", label)


def main_state(app):
    return next(w for w in app.windows() if w["label"] == "main")


def wait_for(predicate, timeout=15, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise TimeoutError(what)


def net_wm_state(window_id, display):
    out = subprocess.run(["xprop", "-id", str(window_id), "_NET_WM_STATE"], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    return out


def engage_test_lock(app, seconds=60):
    now = app.eval("return Date.now()")
    payload = {"kind": "prayer", "prayerName": "পরীক্ষা", "startsAt": now, "endsAt": now + seconds * 1000,
               "verseRotateSec": 30, "emergencyHoldMs": 10000, "canEscape": False}
    return app.invoke("lock_engage", {"payload": json.dumps(payload)})


class StartTest(unittest.TestCase):
    def test_autostart_start_leaves_main_hidden(self):
        with Program(args=["--autostart"]) as app:
            wait_for_page(app)
            log = app.wait_for_log("velmora", "startup: autostart=")
            self.assertIn("[velmora_lib][INFO] startup: autostart=true", log)
            self.assertFalse(main_state(app)["visible"])
            self.assertEqual(x_windows(MAIN_TITLE), [])

    def test_plain_start_shows_main(self):
        with Program() as app:
            app.wait_for_x_window(MAIN_TITLE)
            log = app.wait_for_log("velmora", "startup: autostart=")
            self.assertIn("[velmora_lib][INFO] startup: autostart=false", log)
            self.assertTrue(main_state(app)["visible"])


class CloseTest(unittest.TestCase):
    def test_closing_main_hides_it_and_the_page_goes_on(self):
        with Program() as app:
            window = app.wait_for_x_window(MAIN_TITLE)
            wait_for_page(app)
            app.eval("window.__ticks = 0; setInterval(() => { window.__ticks += 1; }, 500); return true")

            # Alt+F4 through the window manager: a real close request.
            env = dict(os.environ, DISPLAY=app.env["DISPLAY"])
            subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id)], env=env, timeout=10)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=env, timeout=10)
            wait_for(lambda: not main_state(app)["visible"], 10, "main hidden after Alt+F4")
            self.assertEqual(x_windows(MAIN_TITLE), [])

            before = app.eval("return window.__ticks")
            time.sleep(3)
            self.assertIsNone(app.process.poll())
            self.assertGreaterEqual(app.eval("return window.__ticks") - before, 4)

            # The shell's own close request (title-bar button) hides it the same way.
            app.window_action("main", "show")
            wait_for(lambda: main_state(app)["visible"], 10, "main shown again")
            app.window_action("main", "close")
            wait_for(lambda: not main_state(app)["visible"], 10, "main hidden after a close request")
            self.assertIsNone(app.process.poll())


class SecondLaunchTest(unittest.TestCase):
    def test_second_launch_exits_0_logs_nothing_and_brings_main_forward(self):
        with Program() as app:
            wait_for_page(app)
            app.wait_for_log("velmora", "startup: autostart=")
            app.window_action("main", "hide")
            wait_for(lambda: not main_state(app)["visible"], 10, "main hidden")
            logs_before = logs_besides_ready(app)

            second = app.launch()
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stdout, "")
            wait_for(lambda: main_state(app)["visible"] and main_state(app)["focused"], 10, "main forward")
            self.assertEqual(logs_besides_ready(app), logs_before)

            # Also from a minimised window.
            window = app.wait_for_x_window(MAIN_TITLE)
            env = dict(os.environ, DISPLAY=app.env["DISPLAY"])
            subprocess.run(["xdotool", "windowminimize", "--sync", str(window.id)], env=env, timeout=10)
            wait_for(lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(window.id, app.env["DISPLAY"]), 10, "minimised")
            second = app.launch()
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in net_wm_state(window.id, app.env["DISPLAY"]), 10,
                     "un-minimised")
            wait_for(lambda: main_state(app)["focused"], 10, "main focused")
            time.sleep(1)  # the window manager animates the restore
            shot = screenshot(artifact_path("second-launch.png"))
            print(f"screenshot: {shot}")

    def test_second_launch_with_autostart_changes_nothing(self):
        with Program() as app:
            wait_for_page(app)
            app.window_action("main", "hide")
            wait_for(lambda: not main_state(app)["visible"], 10, "main hidden")
            second = app.launch(["--autostart"])
            self.assertEqual(second.returncode, 0, second.stderr)
            time.sleep(1.5)
            self.assertFalse(main_state(app)["visible"])
            self.assertEqual(x_windows(MAIN_TITLE), [])

    def test_second_launch_during_a_lock_changes_nothing(self):
        with Program() as app:
            wait_for_page(app)
            app.window_action("main", "hide")
            wait_for(lambda: not main_state(app)["visible"], 10, "main hidden")
            count = engage_test_lock(app)
            self.assertGreaterEqual(count, 1)
            locks_before = sorted(w["label"] for w in app.windows() if w["label"].startswith("lock-"))

            second = app.launch()
            self.assertEqual(second.returncode, 0, second.stderr)
            time.sleep(1.5)
            self.assertFalse(main_state(app)["visible"])
            self.assertTrue(app.invoke("lock_is_active"))
            self.assertEqual(sorted(w["label"] for w in app.windows() if w["label"].startswith("lock-")), locks_before)
            app.invoke("lock_release")


class TrayTest(unittest.TestCase):
    def test_tray_item_and_menu(self):
        with Program(args=["--autostart"]) as app:
            wait_for_page(app)
            owner = tray_owner(app)
            self.assertIn("'তারভেলিন'", tray_property(app, owner, "Title"))
            self.assertEqual([label for _, label in tray_menu(app, owner)], [OPEN_TEXT, QUIT_TEXT])

            # A left click (the item's activation) does nothing.
            gdbus(app, "call", "--session", "--dest", owner, "--object-path", ITEM_PATH, "--method",
                  "org.kde.StatusNotifierItem.Activate", "0", "0")
            time.sleep(1)
            self.assertFalse(main_state(app)["visible"])

            # "open" brings the settings window forward.
            self.assertEqual(tray_click(app, owner, OPEN_TEXT).returncode, 0)
            wait_for(lambda: main_state(app)["visible"], 10, "main shown from the tray")

    def test_tray_quit_ends_with_0_even_during_a_lock(self):
        with Program() as app:
            wait_for_page(app)
            owner = tray_owner(app)
            engage_test_lock(app)
            self.assertTrue(app.invoke("lock_is_active"))
            tray_click(app, owner, QUIT_TEXT)
            self.assertEqual(app.wait_exit(15), 0)


if __name__ == "__main__":
    main()
