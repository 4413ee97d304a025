"""Headless Wayland sessions for the integration tests: sway and mutter, each with two outputs,
1920x1080 at (0, 0) and 1280x1024 to its right, KWin with two outputs of 1920x1080 side by side
(its virtual back end gives every output the same size), and a session bus of their own.

Sway refuses to run as root, so as root the compositor, its bus, its clients and the program
run as a system user made for these tests (TEST_USER); as anyone else they run as that user.

API
---
Sway() / Mutter()                   context managers; SkipTest when the compositor is missing
    .bus                            the session bus (.address), for Program(session=...)
    .env()                          environment of a client of this session
    .popen(args, **kw) / .run(args, **kw)   a client process as the session's user
    .binary()                       the program, copied where the session's user can run it
    .program_env(dirs, extra)       (used by Program) the program's environment here
    .hand_over(path)                (used by Program) gives a folder to the session's user
    .run_as()                       (used by Program) Popen arguments for the session's user
    .open_other_window(title, log)  a plain GTK window of another program, as a client
    .log_of(name)                   a client's log so far (e.g. the other window's)
  Sway(xwayland=False):              with xwayland, sway's Xwayland runs from the start
    .x_display()                    its DISPLAY
    .swaymsg(*args)                 swaymsg's JSON answer
    .views()                        the windows of get_tree: [{"name", "app_id", "rect", ...}]
    .screenshot(path)               grim of all outputs
    .move_cursor(dx, dy)            input through the compositor (a seat cursor move)
  Kwin:
    .outputs                        its outputs, (x, y, width, height) each
    .screenshot(path)               each output through KWin's screenshot interface, side by side
                                    as sway's grim gives them; each also as path-<i>.png
    .move_pointer(dx, dy)           input through the compositor (KDE's fake-input protocol)
  Mutter:
    .screenshot(path)               both monitors side by side as sway's grim gives them, through
                                    mutter's screen cast (PipeWire, WirePlumber, GStreamer)
    .idle_ms()                      GetIdletime of its IdleMonitor
    .move_pointer(dx, dy)           input through the compositor (its RemoteDesktop)
  Sway / Kwin / Mutter:
    .point_colours(points)          "#rrggbb" of each (x, y) of the desktop, from one picture of each
                                    output (mutter: the latest frame of its screen cast)
colour_share(png, x, y, w, h, colour)   share of the pixels of that area of exactly that colour
CoverWatch(session, outputs, colours)   samples, from the compositor's pictures, what covers each
                                    output: "bare", "cover" (all lock colour) or "lock"

What the tests on each compositor share:
store(settings, worked_ms) / short_break_store() / prayer_next_minute()   the program's store:
                                    given settings; a break warning soon; a prayer at the next minute
SessionChecks                       a TestCase mixin over self.session:
    .prayer_program()               (Program, start): the program with a prayer at `start`
    .break_program()                the program whose break warning comes soon
    .wait_for_page(app)             the main window and its page are up
    .wait_for_lock(app, start)      both lock windows up, within LATE_BOUND_S of `start`
    .wait_for_release(app, start)   no lock window, at the prayer's end
    .assert_input_clock(app, name)  the log names `name` as the idle source, once
    .wait_for_toast(app)            the warning's window is up with its text
    .assert_warning_bottom_right(app, picture_name, outputs, background)   the warning's layer
                                    surface and its place in a picture of the outputs
    .assert_idle_follows_input(app, move)   move(5, 5) resets idle_seconds, which then grows
"""

import json
import math
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import textwrap
import threading
import time
import unittest

import harness
from harness import Program, lock_labels, wait_for

TEST_USER = "tarvelin-wayland"
LOCK_COLOUR = "#050b1c"  # the lock windows' background
OUTPUTS = [(0, 0, 1920, 1080), (1920, 0, 1280, 1024)]

LOCKS = ["lock-0", "lock-1"]
PRAYER = "আসর"
OTHER = "#ff00ff"  # the other program's windows
LATE_BOUND_S = 10
IDLE_PRAYER = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}

# A break rule of the shortest work period the field allows, all but a few seconds of it
# already worked, so the warning comes soon after the start. The warning stays long enough for
# a loaded machine to take its pictures before the break covers the outputs.
SHORT_BREAK_RULE = {"enabled": True, "workMin": 5, "breakMin": 1, "idleResetMin": 120, "warnSec": 30,
                    "postponeMin": 5, "postponeMax": 2, "fromTime": "00:00", "toTime": "23:59", "days": []}
WORK_LEFT_S = 34
# The break warning's size and its margins from the output's bottom-right corner.
TOAST_W, TOAST_H, TOAST_RIGHT, TOAST_BOTTOM = 330, 64, 18, 56


def _user():
    """(uid, gid) of the session's user; None to stay the current one."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", TEST_USER], check=True, capture_output=True)
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


def colour_share(png, x, y, width, height, colour):
    """The share (0..1) of the pixels of that area of the picture that are exactly `colour`."""
    out = subprocess.run(
        ["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-alpha", "off",
         "-fill", "white", "-opaque", colour, "-fill", "black", "+opaque", "white",
         "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
        capture_output=True, text=True, check=True,
    ).stdout
    return float(out)


def _ppm_colours(data, points):
    """The colours of the points of a binary PPM picture ("P6 width height 255" and RGB)."""
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6" or fields[3] != b"255":
        raise RuntimeError("not a PPM picture")
    width, pixels = int(fields[1]), fields[4]
    found = []
    for x, y in points:
        at = (y * width + x) * 3
        found.append("#" + pixels[at:at + 3].hex())
    return found


class CoverWatch:
    """Samples, picture after picture from the compositor, what covers each output: "bare" when
    a point of a row across its middle shows the compositor's empty output or another program
    (`bare` colours), "cover" when every point is `lock` colour (a plain cover), "lock" otherwise
    (a lock page). A row is quick to take, so the pictures follow each other closely."""

    FRACTIONS = (0.02, 0.25, 0.5, 0.75, 0.98)

    def __init__(self, session, outputs, lock, bare):
        self.session, self.lock, self.bare = session, lock, set(bare)
        self.grids = [[(x + int(w * fx), y + h // 2) for fx in self.FRACTIONS] for x, y, w, h in outputs]
        self.samples = []  # (monotonic time the picture was in, [state of each output])
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _state(self, colours):
        if any(c in self.bare for c in colours):
            return "bare"
        return "cover" if all(c == self.lock for c in colours) else "lock"

    def _run(self):
        while self.running:
            colours = self.session.point_colours([p for grid in self.grids for p in grid])
            states, at = [], 0
            for grid in self.grids:
                states.append(self._state(colours[at:at + len(grid)]))
                at += len(grid)
            self.samples.append((time.monotonic(), states))

    def stop(self):
        self.running = False
        self.thread.join(30)

    def now(self):
        """The states of the next picture taken."""
        count = len(self.samples)
        wait_until = time.monotonic() + 30
        while len(self.samples) <= count + 1 and time.monotonic() < wait_until:
            time.sleep(0.01)
        return self.samples[-1][1]

    def since(self, start):
        return [(t, states) for t, states in list(self.samples) if t >= start]


def kill_during_a_lock(test, session, outputs, bare):
    """A prayer lock runs; the program (not its watchdog) is killed with SIGKILL. Every output is
    covered again by the next run's plain covers (the time from the kill is printed), which take
    the keyboard from another program's window and give way to its own lock windows without a
    gap; and the lock ends when it did."""
    from harness import Program, artifact_path, wait_for
    from test_lock_lasts import running_prayer, spare_waits

    prayer = running_prayer()
    settings = {"prayers": [prayer], "autostart": False, "breakRule": {"enabled": False}}
    data = {"settings.json": {"settings": settings, "breakState": {"workedMs": 0, "postpones": 0, "lastBreakAt": 0}}}
    name = session.compositor.split("_")[0]
    with Program(args=["--autostart"], env={"TZ": "UTC"}, data_files=data, session=session) as app:
        session.open_other_window("another program", log="other.txt")

        def other_has_keyboard():
            said = session.log_of("other.txt").split()
            return bool(said) and said[-1] == "active"

        test.assertTrue(wait_for(lambda: "lock_engage: 2 lock window(s) up" in app.log_text("velmora"), 90),
                        app.log_text("velmora")[-2000:])
        ends_at = json.loads(app.invoke("lock_payload"))["endsAt"]
        watch = CoverWatch(session, outputs, LOCK_COLOUR, bare)
        test.addCleanup(watch.stop)
        test.assertTrue(wait_for(lambda: watch.now() == ["lock"] * len(outputs), 20), watch.now())
        test.assertTrue(wait_for(lambda: "shown" in session.log_of("other.txt"), 10))
        test.assertTrue(wait_for(lambda: not other_has_keyboard(), 5), session.log_of("other.txt"))
        test.assertTrue(wait_for(lambda: spare_waits(app), 30), app.stderr_text()[-2000:])

        child = app.program_pid()
        os.kill(child, signal.SIGKILL)
        killed = time.monotonic()
        test.assertTrue(wait_for(lambda: any(s == ["cover"] * len(outputs) for _, s in watch.since(killed)), 15,
                                 0.01), f"no cover seen: {watch.since(killed)[-5:]}; {app.stderr_text()[-1500:]}")
        shot = session.screenshot(artifact_path(f"wayland-{name}-cover.png"))
        print(f"screenshot: {shot}")
        keyboard_held = wait_for(lambda: not other_has_keyboard(), 5)
        test.assertTrue(wait_for(lambda: "lock cover: lock windows up" in app.log_text("velmora"), 90),
                        app.log_text("velmora")[-2000:])
        test.assertTrue(wait_for(lambda: watch.now() == ["lock"] * len(outputs), 20), watch.now())
        samples = watch.since(killed)
        bare_seen = [t for t, states in samples if "bare" in states]
        cover_seen = next(t for t, states in samples if states == ["cover"] * len(outputs))
        # Covered again: the first picture after the last bare one (the old lock's windows
        # may still be on the screen for the first pictures).
        covered_again = next((t for t, states in samples if bare_seen and t > bare_seen[-1]), samples[0][0])
        focus = session.log_of("other.txt").split()
        changes = [(t, states) for i, (t, states) in enumerate(samples) if i == 0 or states != samples[i - 1][1]]
        print("after the kill: " + ", ".join(f"{(t - killed) * 1000:.0f} ms {'/'.join(states)}" for t, states in changes))
        print(f"kill -9 on {name}: every output covered again {(covered_again - killed) * 1000:.0f} ms after the kill, "
              f"by the covers {(cover_seen - killed) * 1000:.0f} ms after it "
              f"({len(bare_seen)} bare of {len(samples)} pictures, one each "
              f"{(samples[-1][0] - samples[0][0]) / max(1, len(samples) - 1) * 1000:.0f} ms); "
              f"the other window's focus after the kill: {focus}")
        print([line for line in app.log_text("velmora").splitlines() if "lock cover:" in line])
        # The figure is printed; on a loaded machine it may exceed a second.
        test.assertLess(covered_again - killed, 15)
        # The covers give way to the lock windows without a gap.
        test.assertFalse([t for t in bare_seen if t > cover_seen], changes)
        test.assertTrue(keyboard_held, focus)
        test.assertFalse(other_has_keyboard(), focus)
        test.assertNotEqual(app.program_pid(), child)
        test.assertEqual(json.loads(app.invoke("lock_payload"))["endsAt"], ends_at)


def store(settings, worked_ms=0):
    return {"settings.json": {"settings": settings,
                              "breakState": {"workedMs": worked_ms, "postpones": 0, "lastBreakAt": 0}}}


def short_break_store():
    settings = {"prayers": [IDLE_PRAYER], "autostart": False, "breakRule": SHORT_BREAK_RULE}
    return store(settings, SHORT_BREAK_RULE["workMin"] * 60000 - WORK_LEFT_S * 1000)


def prayer_next_minute():
    now = time.time()
    start = math.ceil(now / 60) * 60
    if start - now < 15:  # room for the program to start and load its page first
        start += 60
    local = time.gmtime(start)
    prayer = {"id": "soon", "name": PRAYER, "time": f"{local.tm_hour:02d}:{local.tm_min:02d}",
              "duration": 1, "enabled": True, "days": []}
    return prayer, start


class SessionChecks:
    """The steps the tests on every compositor take alike, for a TestCase with self.session."""

    def prayer_program(self):
        prayer, start = prayer_next_minute()
        settings = {"prayers": [prayer], "autostart": False, "breakRule": {"enabled": False}}
        return Program(args=["--autostart"], env={"TZ": "UTC"}, data_files=store(settings),
                       session=self.session), start

    def break_program(self):
        # The break rule's day ends at 23:59: a warning due in the last minute never comes.
        if time.gmtime().tm_hour == 23 and time.gmtime().tm_min == 59:
            time.sleep(61 - time.gmtime().tm_sec)
        return Program(args=["--autostart"], env={"TZ": "UTC"}, data_files=short_break_store(),
                       session=self.session)

    def wait_for_page(self, app):
        app.wait_for_window("main")
        app.wait_until("return document.querySelector('.app') !== null")

    def wait_for_lock(self, app, start):
        self.assertLess(time.time(), start, "the page took too long to load for this minute")
        engaged = wait_for(lambda: lock_labels(app) == LOCKS, start - time.time() + LATE_BOUND_S)
        print(f"locked {time.time() - start:+.2f} s from the prayer's minute")
        self.assertTrue(engaged, app.windows())

    def wait_for_release(self, app, start):
        released = wait_for(lambda: lock_labels(app) == [], start + 60 - time.time() + LATE_BOUND_S)
        print(f"released {time.time() - (start + 60):+.2f} s from the prayer's end")
        self.assertTrue(released, app.windows())
        self.assertGreaterEqual(time.time(), start + 60 - 0.5)

    def assert_input_clock(self, app, name):
        log = app.log_text("velmora")
        self.assertEqual(log.count("input clock: "), 1, log)
        self.assertIn(f"input clock: {name}", log)

    def wait_for_toast(self, app):
        self.assertTrue(wait_for(lambda: "toast" in [w["label"] for w in app.windows()], 30), app.windows())
        app.wait_until("return document.querySelector('.toast')?.textContent", label="toast", timeout=10)

    def assert_warning_bottom_right(self, app, picture_name, outputs, background):
        """The warning is a layer surface of its size on the first output; in a picture of the
        outputs its pixels are its own, its margins from the corner are bare, and so is the
        second output."""
        self.wait_for_toast(app)
        surface = app.surface("toast")
        self.assertEqual((surface["layer"], surface["monitor"], surface["width"], surface["height"]),
                         (True, 0, TOAST_W, TOAST_H))
        time.sleep(0.5)
        picture = self.session.screenshot(harness.artifact_path(picture_name))
        print(f"screenshot: {picture}")
        _, _, width, height = outputs[0]
        x, y = width - TOAST_RIGHT - TOAST_W, height - TOAST_BOTTOM - TOAST_H
        self.assertEqual(colour_share(picture, x, y, TOAST_W, TOAST_H, background), 0.0)
        self.assertEqual(colour_share(picture, x + TOAST_W, y, TOAST_RIGHT, TOAST_H, background), 1.0)
        self.assertEqual(colour_share(picture, x, y + TOAST_H, TOAST_W, TOAST_BOTTOM, background), 1.0)
        self.assertEqual(colour_share(picture, *outputs[1], background), 1.0)

    def assert_idle_follows_input(self, app, move):
        """Input through the compositor: idle_seconds starts again from 0 and grows by a second
        a second. Returns the two readings."""
        move(5, 5)
        just_after = app.invoke("idle_seconds")
        time.sleep(2.0)
        later = app.invoke("idle_seconds")
        print(f"idle_seconds {just_after} just after input, {later} two seconds on")
        self.assertGreaterEqual(just_after, 0)
        self.assertLess(just_after, 0.5)
        self.assertGreater(later, 1.5)
        self.assertLess(later, 3.0)
        return just_after, later


class _Session:
    compositor = None  # the program that must be installed

    def _ask_points_helper(self, points, args, name):
        """The colours of `points` from the session's long-running picture helper (its POINTS
        script, started on first use), one JSON line asked and one answered."""
        if not self._points:
            self._points = subprocess.Popen(["python3", "-c", self.POINTS, *args], env=self.env(),
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=self.root,
                                            **self.run_as())
            self._processes.append(self._points)
        self._points.stdin.write(json.dumps(points) + "\n")
        self._points.stdin.flush()
        line = self._points.stdout.readline()
        if not line:
            raise RuntimeError(f"{name} ended")
        return json.loads(line)

    def __enter__(self):
        if not shutil.which(self.compositor):
            raise unittest.SkipTest(f"{self.compositor} is not installed")
        self.user = _user()
        self.root = tempfile.mkdtemp(prefix=f"tarvelin-{self.compositor}-")
        os.chmod(self.root, 0o755)
        self.runtime = os.path.join(self.root, "runtime")
        self.home = os.path.join(self.root, "home")
        for path in (self.runtime, self.home):
            os.makedirs(path, mode=0o700)
            self.hand_over(path)
        self._processes = []
        self._files = []
        self._binary = None
        self._remote = None
        self._points = None  # the helper behind point_colours, where there is one
        self.bus = harness._Bus(env=self._base_env(), **self.run_as())
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for helper in (self._remote, self._points):
            if helper:
                helper.stdin.close()
                helper.stdout.close()
        for f in self._files:
            f.close()
        self.bus.close()
        if os.environ.get("TARVELIN_KEEP_TEST_DIRS"):
            print(f"kept session folder {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        return False

    # -- the session's user ------------------------------------------------------------------

    def run_as(self):
        if not self.user:
            return {}
        return {"user": self.user[0], "group": self.user[1], "extra_groups": []}

    def hand_over(self, path):
        if not self.user:
            return
        for folder, dirs, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, *self.user)

    def _base_env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK")}
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime})
        return env

    def env(self):
        env = self._base_env()
        env.update({"WAYLAND_DISPLAY": self.wayland_display, "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                    "GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"})
        return env

    def popen(self, args, log=None, **kw):
        out = subprocess.DEVNULL
        if log:
            out = open(os.path.join(self.root, log), "w")
            self._files.append(out)
        process = subprocess.Popen(args, env=kw.pop("env", self.env()), stdout=out, stderr=subprocess.STDOUT,
                                   cwd=self.root, **self.run_as(), **kw)
        self._processes.append(process)
        return process

    def run(self, args, **kw):
        return subprocess.run(args, env=kw.pop("env", self.env()), capture_output=True, text=True, cwd=self.root,
                              timeout=kw.pop("timeout", 30), **self.run_as(), **kw)

    # -- the program -------------------------------------------------------------------------

    def binary(self):
        # The build tree may sit where the session's user cannot reach (under /root). The copy
        # is without debug information, as the package installs it: KWin reads the whole
        # program file of each new client before it answers it, about a second for the 36 MB
        # of a build with debug information.
        if not self._binary:
            self._binary = os.path.join(self.root, "tarvelin")
            subprocess.run(["objcopy", "--strip-debug", harness.binary(), self._binary], check=True)
            self.hand_over(self._binary)
            # Its watchdog beside it, as installed.
            watchdog = os.path.join(self.root, "tarvelin-watchdog")
            built = os.path.join(os.path.dirname(harness.binary()), "tarvelin-watchdog")
            subprocess.run(["objcopy", "--strip-debug", built, watchdog], check=True)
            self.hand_over(watchdog)
        return self._binary

    def program_env(self, dirs, extra):
        env = self.env()
        env.update({k: v for k, v in dirs.items() if k != "XDG_RUNTIME_DIR"})
        env.update(extra or {})
        return env

    def open_other_window(self, title, log="other-window.txt"):
        """A plain window of another program, filled with magenta so that it shows in a picture.
        Its log (in the session's folder) gets "shown" once it is mapped, then "active" or
        "inactive" whenever it gains or loses the keyboard focus."""
        script = textwrap.dedent(f"""
            import gi
            gi.require_version("Gtk", "3.0")
            from gi.repository import Gtk, Gdk
            css = Gtk.CssProvider()
            css.load_from_data(b"window {{ background: #ff00ff; }}")
            Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, 600)
            w = Gtk.Window(title={title!r})
            w.set_default_size(500, 300)
            w.connect("destroy", Gtk.main_quit)
            w.connect("notify::is-active", lambda w, _: print("active" if w.is_active() else "inactive", flush=True))
            w.connect("map-event", lambda *_: print("shown", flush=True))
            w.show_all()
            Gtk.main()
        """)
        return self.popen(["python3", "-c", script], log=log)

    def log_of(self, name):
        """The text of a log file in the session's folder so far."""
        try:
            with open(os.path.join(self.root, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _wait_for_socket(self, process, timeout=20):
        path = os.path.join(self.runtime, self.wayland_display)
        if not harness.wait_for(lambda: os.path.exists(path) or process.poll() is not None, timeout):
            raise RuntimeError(f"{self.compositor} did not come up")
        if process.poll() is not None:
            with open(os.path.join(self.root, f"{self.compositor}.txt")) as f:
                raise RuntimeError(f"{self.compositor} ended: {f.read()[-2000:]}")


class Sway(_Session):
    compositor = "sway"

    def __init__(self, xwayland=False):
        self.xwayland = xwayland

    def _start(self):
        config = os.path.join(self.root, "sway.conf")
        lines = [f"output HEADLESS-{i + 1} resolution {w}x{h} position {x} {y}"
                 for i, (x, y, w, h) in enumerate(OUTPUTS)]
        lines += ["xwayland force" if self.xwayland else "xwayland disable", "default_border none",
                  "focus_follows_mouse no"]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.wayland_display = "wayland-1"
        env = self._base_env()
        env.update({"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_HEADLESS_OUTPUTS": str(len(OUTPUTS)),
                    "WLR_LIBINPUT_NO_DEVICES": "1", "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                    "WAYLAND_DISPLAY": "", "SWAYSOCK": os.path.join(self.runtime, "sway-ipc.sock")})
        env.pop("WAYLAND_DISPLAY")
        self.swaysock = env["SWAYSOCK"]
        process = self.popen(["sway", "--config", config], log="sway.txt", env=env)
        self._wait_for_socket(process)
        harness.wait_for(lambda: os.path.exists(self.swaysock), 10)
        # The outputs are configured a moment after the socket comes up.
        harness.wait_for(lambda: len(self.swaymsg("-t", "get_outputs")) == len(OUTPUTS), 10)

    def env(self):
        env = super().env()
        env["SWAYSOCK"] = self.swaysock
        return env

    def x_display(self):
        """The DISPLAY of sway's Xwayland (Sway(xwayland=True)), as sway gives it to what it starts."""
        path = os.path.join(self.home, "x-display")
        self.swaymsg("exec", f"echo $DISPLAY > {path}")
        def written():
            try:
                with open(path) as f:
                    return f.read().strip()
            except FileNotFoundError:
                return ""

        return harness.wait_for(written, 10)

    def swaymsg(self, *args):
        out = self.run(["swaymsg", "--raw", *args])
        return json.loads(out.stdout or "null")

    def views(self):
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.swaymsg("-t", "get_tree"))
        return found

    def screenshot(self, path):
        # As the test's own user, who can write the picture where it is asked for.
        out = subprocess.run(["grim", path], env=self.env(), capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError(f"grim: {out.stderr}")
        return path

    def point_colours(self, points):
        # Only the rectangle around the points: a whole picture takes most of a second here.
        left, top = min(x for x, _ in points), min(y for _, y in points)
        width, height = max(x for x, _ in points) - left + 1, max(y for _, y in points) - top + 1
        out = subprocess.run(["grim", "-t", "ppm", "-g", f"{left},{top} {width}x{height}", "-"], env=self.env(),
                             capture_output=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError(f"grim: {out.stderr}")
        return _ppm_colours(out.stdout, [(x - left, y - top) for x, y in points])

    def move_cursor(self, dx, dy):
        self.run(["swaymsg", "seat", "-", "cursor", "move", str(dx), str(dy)], check=True)


class Mutter(_Session):
    compositor = "mutter"

    # Records each virtual monitor once through a screen-cast session and writes PNGs.
    CAST = textwrap.dedent("""
        import subprocess, sys
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        def call(path, iface, method, args=None):
            return bus.call_sync("org.gnome.Mutter.ScreenCast", path, "org.gnome.Mutter.ScreenCast" + iface,
                                 method, args, None, 0, 10000, None).unpack()
        session = call("/org/gnome/Mutter/ScreenCast", "", "CreateSession", GLib.Variant("(a{sv})", ({},)))[0]
        streams = [call(session, ".Session", "RecordMonitor", GLib.Variant("(sa{sv})", (c, {})))[0]
                   for c in sys.argv[2:]]
        nodes = {}
        loop = GLib.MainLoop()
        def added(conn, sender, path, iface, name, params):
            nodes[path] = params.unpack()[0]
            if len(nodes) == len(streams):
                loop.quit()
        bus.signal_subscribe(None, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", None, None, 0,
                             added)
        call(session, ".Session", "Start")
        GLib.timeout_add(10000, loop.quit)
        loop.run()
        for i, stream in enumerate(streams):
            subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={nodes[stream]}", "num-buffers=1", "!",
                            "videoconvert", "!", "pngenc", "!", "filesink", f"location={sys.argv[1]}-{i}.png"],
                           check=True, timeout=20)
        call(session, ".Session", "Stop")
    """)

    # Answers each line of JSON points (x, y on the desktop) with their colours in the latest
    # frame of each monitor's screen cast, taken at an eighth of its size (nearest pixel).
    POINTS = textwrap.dedent("""
        import json, subprocess, sys, threading
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        SHRINK = 8
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        outputs = json.loads(sys.argv[1])
        def call(path, iface, method, args=None):
            return bus.call_sync("org.gnome.Mutter.ScreenCast", path, "org.gnome.Mutter.ScreenCast" + iface,
                                 method, args, None, 0, 10000, None).unpack()
        session = call("/org/gnome/Mutter/ScreenCast", "", "CreateSession", GLib.Variant("(a{sv})", ({},)))[0]
        streams = [call(session, ".Session", "RecordMonitor", GLib.Variant("(sa{sv})", (f"Meta-{i}", {})))[0]
                   for i in range(len(outputs))]
        nodes = {}
        loop = GLib.MainLoop()
        def added(conn, sender, path, iface, name, params):
            nodes[path] = params.unpack()[0]
            if len(nodes) == len(streams):
                loop.quit()
        bus.signal_subscribe(None, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", None, None, 0, added)
        call(session, ".Session", "Start")
        GLib.timeout_add(10000, loop.quit)
        loop.run()
        frames = [None] * len(outputs)
        counts = [0] * len(outputs)
        arrived = threading.Condition()
        def read(i, node, width, height):
            size = width * height * 3
            cast = subprocess.Popen(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}", "!", "videoconvert", "!",
                                     "videoscale", "method=nearest-neighbour", "!",
                                     f"video/x-raw,format=RGB,width={width},height={height}", "!", "fdsink", "fd=1"],
                                    stdout=subprocess.PIPE)
            while frame := cast.stdout.read(size):
                with arrived:
                    frames[i] = frame
                    counts[i] += 1
                    arrived.notify_all()
        for i, ((_, _, w, h), stream) in enumerate(zip(outputs, streams)):
            threading.Thread(target=read, args=(i, nodes[stream], w // SHRINK, h // SHRINK), daemon=True).start()
        for line in sys.stdin:
            with arrived:
                arrived.wait_for(lambda: all(frames), 20)
                # A frame comes with each change on the monitor: a newer one if it comes soon.
                seen = list(counts)
                arrived.wait_for(lambda: all(c > s for c, s in zip(counts, seen)), 0.25)
                shots = list(frames)
            colours = []
            for x, y in json.loads(line):
                for (ox, oy, ow, oh), frame in zip(outputs, shots):
                    if ox <= x < ox + ow and oy <= y < oy + oh:
                        at = (((y - oy) // SHRINK) * (ow // SHRINK) + (x - ox) // SHRINK) * 3
                        colours.append("#" + frame[at:at + 3].hex())
                        break
                else:
                    colours.append("")
            print(json.dumps(colours), flush=True)
    """)

    def point_colours(self, points):
        return self._ask_points_helper(points, [json.dumps(OUTPUTS)], "mutter's screen-cast helper")

    def _start(self):
        self.wayland_display = "wayland-tarvelin"
        env = self._base_env()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        # The screen cast's media server and its session manager.
        self.popen(["pipewire"], log="pipewire.txt", env=env)
        self.popen(["wireplumber"], log="wireplumber.txt", env=env)
        args = ["mutter", "--headless", "--wayland", "--no-x11", f"--wayland-display={self.wayland_display}"]
        for _, _, w, h in OUTPUTS:
            args += ["--virtual-monitor", f"{w}x{h}"]
        process = self.popen(args, log="mutter.txt", env=env)
        self._wait_for_socket(process)
        harness.wait_for(lambda: self._gdbus_ok(), 10)

    def screenshot(self, path):
        stem = os.path.join(self.home, "cast")  # written by the session's user
        out = self.run(["python3", "-c", self.CAST, stem] + [f"Meta-{i}" for i in range(len(OUTPUTS))], timeout=60)
        if out.returncode != 0:
            raise RuntimeError(f"screen cast: {out.stderr[-2000:]}")
        parts = [f"{stem}-{i}.png" for i in range(len(OUTPUTS))]
        subprocess.run(["convert", *parts, "-background", "white", "-gravity", "north", "+append", path], check=True)
        return path

    def _gdbus(self, *args):
        return self.run(["gdbus", "call", "--session", *args])

    def _gdbus_ok(self):
        return self.idle_ms() is not None

    def idle_ms(self):
        out = self._gdbus("-d", "org.gnome.Mutter.IdleMonitor", "-o", "/org/gnome/Mutter/IdleMonitor/Core",
                          "-m", "org.gnome.Mutter.IdleMonitor.GetIdletime")
        if out.returncode != 0:
            return None
        return int(out.stdout.strip().strip("(),").split()[-1])

    def move_pointer(self, dx, dy):
        # A remote-desktop session lives as long as the connection that made it, so one helper
        # process keeps it and moves the pointer on each line it reads.
        if not self._remote:
            script = textwrap.dedent("""
                import sys
                import gi
                gi.require_version("Gio", "2.0")
                from gi.repository import Gio, GLib
                bus = Gio.bus_get_sync(Gio.BusType.SESSION)
                def call(path, iface, method, args=None):
                    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args,
                                         None, 0, 5000, None)
                session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                               "CreateSession").unpack()[0]
                call(session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
                print("ready", flush=True)
                for line in sys.stdin:
                    dx, dy = map(float, line.split())
                    call(session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                         GLib.Variant("(dd)", (dx, dy)))
                    print("moved", flush=True)
            """)
            self._remote = subprocess.Popen(["python3", "-c", script], env=self.env(), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True, cwd=self.root, **self.run_as())
            self._processes.append(self._remote)
            if self._remote.stdout.readline().strip() != "ready":
                raise RuntimeError("mutter's remote desktop did not start")
        self._remote.stdin.write(f"{dx} {dy}\n")
        self._remote.stdin.flush()
        if self._remote.stdout.readline().strip() != "moved":
            raise RuntimeError("mutter's remote desktop did not move the pointer")


class Kwin(_Session):
    compositor = "kwin_wayland"
    outputs = [(0, 0, 1920, 1080), (1920, 0, 1920, 1080)]

    # Takes one output through org.kde.KWin.ScreenShot2 (raw pixels down a pipe) as a PNG.
    SHOT = textwrap.dedent("""
        import os, subprocess, sys
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        r, w = os.pipe()
        fds = Gio.UnixFDList.new_from_array([w])
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen",
            GLib.Variant("(sa{sv}h)", (sys.argv[1], {}, 0)), GLib.VariantType("(a{sv})"), 0, 20000, fds, None)
        for fd in fds.steal_fds():
            os.close(fd)
        info = reply.unpack()[0]
        data = bytearray()
        while chunk := os.read(r, 1 << 20):
            data += chunk
        # QImage's ARGB32 formats lie in memory as B, G, R, A.
        assert info["type"] == "raw" and info["format"] in (4, 5, 6), info
        assert info["stride"] == info["width"] * 4, info
        subprocess.run(["convert", "-size", f"{info['width']}x{info['height']}", "-depth", "8", "bgra:-",
                        "-alpha", "off", sys.argv[2]], input=bytes(data), check=True)
    """)

    # Answers each line of JSON points (x, y on the desktop) with their colours, in one picture
    # of the rectangle around them through org.kde.KWin.ScreenShot2.
    POINTS = textwrap.dedent("""
        import json, os, sys
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        def capture(left, top, width, height):
            r, w = os.pipe()
            fds = Gio.UnixFDList.new_from_array([w])
            reply, _ = bus.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
                GLib.Variant("(iiuua{sv}h)", (left, top, width, height, {}, 0)), GLib.VariantType("(a{sv})"), 0,
                20000, fds, None)
            for fd in fds.steal_fds():
                os.close(fd)
            info = reply.unpack()[0]
            data = bytearray()
            while chunk := os.read(r, 1 << 20):
                data += chunk
            os.close(r)
            return info["stride"], data
        for line in sys.stdin:
            points = json.loads(line)
            left, top = min(x for x, _ in points), min(y for _, y in points)
            stride, data = capture(left, top, max(x for x, _ in points) - left + 1, max(y for _, y in points) - top + 1)
            colours = []
            for x, y in points:
                at = (y - top) * stride + (x - left) * 4
                b, g, r = data[at], data[at + 1], data[at + 2]  # B, G, R, A in memory
                colours.append(f"#{r:02x}{g:02x}{b:02x}")
            print(json.dumps(colours), flush=True)
    """)

    def point_colours(self, points):
        return self._ask_points_helper(points, [], "kwin's screenshot helper")

    def _start(self):
        self.wayland_display = "wayland-tarvelin-kwin"
        # The installed program carries a file capability that a sandbox may refuse to run;
        # a plain copy has none (copyfile copies no extended attributes).
        kwin = os.path.join(self.root, "kwin_wayland")
        shutil.copyfile(shutil.which(self.compositor), kwin)
        os.chmod(kwin, 0o755)
        env = self._base_env()
        env.pop("QT_QPA_PLATFORM", None)
        env.update({"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                    # The fake-input protocol and the screenshot interface for any client here.
                    "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"})
        (_, _, width, height) = self.outputs[0]
        process = self.popen([kwin, "--virtual", "--width", str(width), "--height", str(height),
                              "--output-count", str(len(self.outputs)), "--socket", self.wayland_display,
                              "--no-lockscreen", "--no-global-shortcuts"], log="kwin.txt", env=env)
        self._wait_for_socket(process)
        # Its screenshot interface is on the bus once the scene is up.
        harness.wait_for(lambda: self.run(["gdbus", "introspect", "--session", "-d", "org.kde.KWin", "-o",
                                           "/org/kde/KWin/ScreenShot2"]).returncode == 0, 20)

    def screenshot(self, path):
        stem, _ = os.path.splitext(path)
        parts = []
        for i in range(len(self.outputs)):
            own = os.path.join(self.home, f"shot-{i}.png")  # written by the session's user
            out = self.run(["python3", "-c", self.SHOT, f"Virtual-{i}", own], timeout=60)
            if out.returncode != 0:
                raise RuntimeError(f"kwin screenshot: {out.stderr[-2000:]}")
            parts.append(f"{stem}-{i}.png")
            shutil.copyfile(own, parts[-1])
        subprocess.run(["convert", *parts, "-background", "white", "-gravity", "north", "+append", path], check=True)
        return path

    def move_pointer(self, dx, dy):
        if not getattr(self, "_fake_input", None):
            self._fake_input = os.path.join(self.root, "tarvelin-kwin-fake-input")
            shutil.copy2(os.path.join(os.path.dirname(harness.binary()), "tarvelin-kwin-fake-input"),
                         self._fake_input)
            self.hand_over(self._fake_input)
        self.run([self._fake_input, str(dx), str(dy)], check=True)
