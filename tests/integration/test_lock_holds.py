"""The lock against the window manager and the monitors, on the real program.

A sampler reads the X stacking order every 25 ms (its own connection, through libX11) and
counts a monitor as covered while the topmost mapped window over it is one of the program's
override-redirect windows spanning the whole monitor. Each attack on the lock windows (window
manager keys, desktop switches, moves, unmaps, minimising) must leave no monitor uncovered for
more than half a second; monitors added, enlarged or removed during a lock are followed.
"""
# ctest-timeout: 240

import ctypes
import ctypes.util
import json
import re
import shutil
import subprocess
import threading
import time
import unittest

import os
import signal

from harness import (
    IDENTIFIER, Program, artifact_path, lock_labels, main, quiet_data_home, screenshot, wait_for, write_store, x_env,
)

GAP_LIMIT = 0.5
SAMPLE_STEP = 0.025


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


IS_VIEWABLE = 2
INPUT_OUTPUT = 1
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class CoverSampler:
    """Samples, for each monitor, whether a lock window covers it; keeps the uncovered stretches."""

    def __init__(self, monitors):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        self.x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        # A window may go between the tree query and the attribute query; that is no failure.
        self._handler = ERROR_HANDLER(lambda display, event: 0)
        self.x.XSetErrorHandler(self._handler)
        self.display = self.x.XOpenDisplay(x_env()["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.classes = {}
        self.lock = threading.Lock()
        self.monitors = {}
        self.uncovered_since = {}
        self.stretches = []  # (monitor key, start, end)
        self.set_monitors(monitors)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def set_monitors(self, monitors):
        with self.lock:
            self.monitors = {(m["x"], m["y"], m["width"], m["height"]): m for m in monitors}
            for key in list(self.uncovered_since):
                if key not in self.monitors:
                    del self.uncovered_since[key]

    def _is_ours(self, window):
        if window not in self.classes:
            hint = XClassHint()
            name = b""
            if self.x.XGetClassHint(self.display, window, ctypes.byref(hint)):
                name = ctypes.string_at(hint.res_name) if hint.res_name else b""
                for p in (hint.res_name, hint.res_class):
                    if p:
                        self.x.XFree(p)
            self.classes[window] = name == IDENTIFIER.encode()
        return self.classes[window]

    def _stack(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        ids = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        stack = []
        for window in reversed(ids):  # topmost first
            attributes = XWindowAttributes()
            if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != IS_VIEWABLE or attributes.class_ != INPUT_OUTPUT:
                continue
            stack.append((window, attributes.x, attributes.y, attributes.width, attributes.height,
                          bool(attributes.override_redirect)))
        return stack

    def _covered(self, stack, key):
        mx, my, mw, mh = key
        for window, x, y, w, h, override in stack:
            if x >= mx + mw or y >= my + mh or x + w <= mx or y + h <= my:
                continue  # not over this monitor
            return (override and self._is_ours(window) and x <= mx and y <= my
                    and x + w >= mx + mw and y + h >= my + mh)
        return False

    def _run(self):
        while self.running:
            stack = self._stack()
            now = time.monotonic()
            with self.lock:
                for key in self.monitors:
                    covered = self._covered(stack, key)
                    if not covered and key not in self.uncovered_since:
                        self.uncovered_since[key] = now
                    elif covered and key in self.uncovered_since:
                        self.stretches.append((key, self.uncovered_since.pop(key), now))
            time.sleep(SAMPLE_STEP)

    def covered_now(self, key):
        with self.lock:
            return key in self.monitors and key not in self.uncovered_since

    def longest_gap(self, since):
        """The longest uncovered stretch that ended or still runs after `since`, in seconds."""
        now = time.monotonic()
        with self.lock:
            gaps = [end - max(start, since) for _, start, end in self.stretches if end > since]
            gaps += [now - max(start, since) for start in self.uncovered_since.values()]
        return max(gaps, default=0.0)

    def stop(self):
        self.running = False
        self.thread.join()
        self.x.XCloseDisplay(ctypes.c_void_p(self.display))


def run(*command):
    return subprocess.run(command, env=x_env(), capture_output=True, text=True)


def xrandr(*args):
    done = run("xrandr", *args)
    if done.returncode != 0:
        raise RuntimeError(f"xrandr {' '.join(args)}: {done.stderr}")
    # This X server tells its clients of a changed monitor list only once someone has read it.
    run("xrandr", "--listmonitors")


class LockHoldsTest(unittest.TestCase):
    def setUp(self):
        self.data_home = quiet_data_home()
        self.addCleanup(shutil.rmtree, self.data_home, True)

    def engage(self, app):
        now = app.eval("return Date.now()")
        payload = json.dumps({
            "kind": "prayer", "prayerName": "যোহর", "startsAt": now, "endsAt": now + 600000,
            "verseRotateSec": 18, "emergencyHoldMs": 10000,
        })
        count = app.invoke("lock_engage", {"payload": payload})
        self.assertEqual(lock_labels(app), [f"lock-{i}" for i in range(count)])

    def sampler_for(self, app):
        sampler = CoverSampler(app.monitors())
        self.addCleanup(sampler.stop)
        keys = list(sampler.monitors)
        self.assertTrue(wait_for(lambda: all(sampler.covered_now(k) for k in keys), 10), "the lock never covered")
        return sampler

    def lock_ids(self):
        return [line for line in run("xdotool", "search", "--classname", f"^{re.escape(IDENTIFIER)}$").stdout.split()
                if "Override Redirect State: yes" in run("xwininfo", "-id", line).stdout
                and "IsViewable" in run("xwininfo", "-id", line).stdout]

    def test_the_window_manager_cannot_take_the_lock_away(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            self.engage(app)
            sampler = self.sampler_for(app)
            ids = self.lock_ids()
            self.assertEqual(len(ids), 2, ids)

            def each(*command):
                return lambda: [run(*[part.replace("{id}", i) for part in command]) for i in ids]

            attacks = [
                ("Super+D", lambda: run("xdotool", "key", "super+d")),
                ("Ctrl+Alt+Right", lambda: run("xdotool", "key", "ctrl+alt+Right")),
                ("Shift+Alt+Right", lambda: run("xdotool", "key", "shift+alt+Right")),
                ("Alt+Space (window menu)", lambda: run("xdotool", "key", "alt+space")),
                ("wmctrl -s 1", lambda: run("wmctrl", "-s", "1")),
                ("wmctrl -s 0", lambda: run("wmctrl", "-s", "0")),
                ("Alt+drag", lambda: run("xdotool", "mousemove", "600", "500", "keydown", "alt", "mousedown", "1",
                                         "mousemove", "900", "700", "mousemove", "1000", "800", "mouseup", "1",
                                         "keyup", "alt")),
                ("xdotool windowmove", each("xdotool", "windowmove", "{id}", "300", "200")),
                ("xdotool windowsize", each("xdotool", "windowsize", "{id}", "800", "600")),
                ("wmctrl -e", each("wmctrl", "-i", "-r", "{id}", "-e", "0,100,100,800,600")),
                ("wmctrl -t 1", each("wmctrl", "-i", "-r", "{id}", "-t", "1")),
                ("windowunmap lock-0's window", lambda: run("xdotool", "windowunmap", ids[0])),
                ("windowunmap lock-1's window", lambda: run("xdotool", "windowunmap", ids[1])),
                ("windowminimize", each("xdotool", "windowminimize", "{id}")),
            ]
            figures = []
            for name, attack in attacks:
                started = time.monotonic()
                attack()
                time.sleep(1.2)
                gap = sampler.longest_gap(started)
                figures.append((name, gap))
                print(f"{name}: longest uncovered stretch {gap * 1000:.0f} ms")
            run("wmctrl", "-s", "0")

            for name, gap in figures:
                self.assertLessEqual(gap, GAP_LIMIT, name)
            self.assertTrue(app.invoke("lock_is_active"))
            self.assertEqual(lock_labels(app), ["lock-0", "lock-1"])
            self.assertTrue(all(w["visible"] for w in app.windows() if w["label"].startswith("lock-")))
            # The keyboard is still the lock's.
            self.assertIn(run("xdotool", "getwindowfocus").stdout.strip(), ids)
            print(f"screenshot: {screenshot(artifact_path('lock-after-attacks.png'))}")

    def test_the_lock_follows_monitors_added_enlarged_and_removed(self):
        def restore():
            xrandr("--output", "DUMMY2", "--off")
            xrandr("--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0")
            xrandr("--fb", "3200x1080")

        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            self.engage(app)
            sampler = self.sampler_for(app)
            self.addCleanup(restore)

            # A third monitor.
            run("xrandr", "--addmode", "DUMMY2", "1680x1050")
            third = {"x": 3200, "y": 0, "width": 1680, "height": 1050}
            sampler.set_monitors([*sampler.monitors.values(), third])
            started = time.monotonic()
            xrandr("--output", "DUMMY2", "--mode", "1680x1050", "--pos", "3200x0")
            key = (3200, 0, 1680, 1050)
            # How soon is a figure to read, not to assert: a loaded machine may take longer.
            self.assertTrue(wait_for(lambda: sampler.covered_now(key), 30, 0.01), "the third monitor stayed bare")
            took = time.monotonic() - started
            print(f"third monitor covered {took * 1000:.0f} ms after xrandr")
            self.assertEqual(lock_labels(app), ["lock-0", "lock-1", "lock-2"])
            app.wait_until("return document.querySelector('.lock .lk-count') !== null", label="lock-2", timeout=30)
            print(f"screenshot: {screenshot(artifact_path('lock-three-monitors.png'))}")

            # It goes again.
            xrandr("--output", "DUMMY2", "--off")
            self.assertTrue(wait_for(lambda: lock_labels(app) == ["lock-0", "lock-1"], 5), lock_labels(app))

            # The second monitor grows from 1280x1024 to 1680x1050.
            grown = {"x": 1920, "y": 0, "width": 1680, "height": 1050}
            sampler.set_monitors([m for m in sampler.monitors.values() if m["x"] != 3200 and m["x"] != 1920] + [grown])
            started = time.monotonic()
            xrandr("--output", "DUMMY1", "--mode", "1680x1050", "--pos", "1920x0")
            key = (1920, 0, 1680, 1050)
            self.assertTrue(wait_for(lambda: sampler.covered_now(key), 30, 0.01), "the grown monitor is not covered")
            took = time.monotonic() - started
            print(f"grown monitor covered whole {took * 1000:.0f} ms after xrandr")
            self.assertTrue(app.invoke("lock_is_active"))


class SupervisorTest(unittest.TestCase):
    def test_a_program_killed_during_a_prayer_lock_is_back_with_its_lock(self):
        now = time.gmtime()
        prayer = {"id": "now", "name": "যোহর", "time": f"{now.tm_hour:02d}:{now.tm_min:02d}", "duration": 5,
                  "enabled": True, "days": []}
        if now.tm_sec > 50:  # the prayer must still be running after the restart
            time.sleep(61 - now.tm_sec)
            now = time.gmtime()
            prayer["time"] = f"{now.tm_hour:02d}:{now.tm_min:02d}"
        data_home = write_store({"prayers": [prayer], "autostart": False})
        self.addCleanup(shutil.rmtree, data_home, True)
        started = time.monotonic()
        with Program(env={"XDG_DATA_HOME": data_home, "TZ": "UTC"}) as app:
            app.wait_for_window("main")
            print(f"page up {time.monotonic() - started:.2f} s after the start")
            self.assertTrue(wait_for(lambda: lock_labels(app) == ["lock-0", "lock-1"], 20), lock_labels(app))
            cold_start = time.monotonic() - started
            print(f"locked {cold_start:.2f} s after the start")
            sampler = CoverSampler(app.monitors())
            self.addCleanup(sampler.stop)
            keys = list(sampler.monitors)
            self.assertTrue(wait_for(lambda: all(sampler.covered_now(k) for k in keys), 10))

            child = app.program_pid()
            os.kill(child, signal.SIGKILL)
            killed = time.monotonic()
            self.assertTrue(wait_for(lambda: not all(sampler.covered_now(k) for k in keys), 5, 0.01))
            self.assertTrue(wait_for(lambda: all(sampler.covered_now(k) for k in keys), 10, 0.02),
                            "the lock did not come back")
            back = time.monotonic() - killed
            print(f"lock back {back:.2f} s after kill -9")
            # A restart is a cold start; on a machine slow enough that one takes over four
            # seconds, the bound follows it.
            self.assertLessEqual(back, max(5.0, cold_start + 1.0))
            self.assertNotEqual(app.program_pid(), child)
            self.assertIsNone(app.process.poll())
            self.assertIn("starting it again", app.stderr_text())


if __name__ == "__main__":
    main()
