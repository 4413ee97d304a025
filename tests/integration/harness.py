"""Integration-test harness: the real program on a real X display.

Standard library only. Every test file here named test_*.py is a script that ctest runs
(label "integration", one at a time) in a build configured with -DTARVELIN_TEST_HOOKS=ON; a
line "# ctest-timeout: SECONDS" in a file sets its limit (180 s otherwise). ctest starts each
through run_test.py, which names and ends whatever the test leaves running. Run one alone:
    ctest --test-dir build-x -R test_bridge --output-on-failure
    TARVELIN_BINARY=build-x/tarvelin python3 tests/integration/test_bridge.py
Without $DISPLAY a virtual display is started for the run. TARVELIN_KEEP_TEST_DIRS=1 keeps each
program's private folder (its stdout.txt, stderr.txt, home/) for a look afterwards.

API
---
Program(args=(), env=None, keep=False, data_files=None, home_files=None, session=None, command=None)
    Starts the program binary ($TARVELIN_BINARY) with a private HOME and XDG folders, its own
    session bus and the test control socket. With `session` (a Wayland session of
    wayland_session.py) it runs on that compositor and bus instead, as the session's user;
    `command` (a list) starts that instead of the program, in the same folders and environment,
    e.g. a launcher that starts the program. `env` adds variables. `data_files` maps paths
    relative to the application-data folder (…/com.velmora.app, e.g. "settings.json") to
    their content (str, bytes, or a dict/list written as JSON), written before the start;
    `home_files` the same relative to HOME. Unless `env` names TZ, the program runs in a zone
    where it is 02:xx, so the default prayers never lock the screens during a test. Use it as
    a context manager; leaving the block ends the program (SIGTERM to its group) and its bus.
      .wait_for_window(label="main", timeout=90)    window known to the shell and its page loaded
      .wait_until(script, label="main", timeout=30) polls a page script until its result is truthy
      .eval(script, label="main", timeout=60)       run an async function body in the page and
                                                    return its JSON result: eval("return 1+1") == 2;
                                                    `return await window.__TARVELIN__.invoke(...)`
                                                    calls a command as the page would; a script
                                                    that throws raises ScriptError
      .invoke(name, args=None, label="main")        a page command call; returns the reply or
                                                    raises ScriptError with the error text
      .windows()                                    [{"label", "visible", "focused"}, ...]
      .monitors()                                   [{"name", "x", "y", "width", "height",
                                                      "scale", "primary"}, ...] (physical px)
      .surface(label)                               the window as its compositor configured it:
                                                    {"width", "height" (physical px), "monitor"
                                                    (index in .monitors(), -1 if none),
                                                    "fullscreen", "layer" (a layer-shell surface)}
      .window_action(label, action)                 "show" | "hide" | "focus" | "restore" |
                                                    "close" (a close request) | "destroy"
      .x_windows(title)                             visible X windows with this exact title:
                                                    [XWindow(id, x, y, width, height)] (content)
      .wait_for_x_window(title, timeout=30)         the single such window, once mapped
      .tray()                                       the tray icon as the status-notifier host sees
                                                    it: {"properties": {"Title": ..., "IconName":
                                                    ..., "IconThemePath": ..., ...},
                                                    "items": [(id, label), ...]}
      .tray_click(label)                            a click on the tray menu item with that label
      .log_text(stem)                               text of "<log folder>/<stem>.log" ("" if none)
      .wait_for_log(stem, needle, timeout=30)       waits until that file contains needle
      .stdout_text(), .stderr_text()                what the program wrote so far
      .launch(args=(), timeout=30)                  runs a further instance on the same bus and
                                                    display with the same HOME; returns
                                                    subprocess.CompletedProcess (text output)
      .wait_exit(timeout=30)                        waits for the program to end; its exit code
      .program_pid(timeout=10)                      the pid of the program itself: the process
                                                    started (.process) is its watchdog, which
                                                    runs it as its child (beside a spare run
                                                    that waits to take over)
      .home, .data_dir, .log_dir, .work_dir         the private folders
start_program_for_exit(args=(), env=None, timeout=30)
    Runs the program to its end without the control socket; CompletedProcess.
x_env()                                             os.environ with DISPLAY set, for X tools
x_window_geometry(id)                               XWindow of an X window id (content area)
screenshot(path)                                    PNG of the whole display (`import -window root`)
display()                                           the display in use (":N"); when $DISPLAY is
                                                    unset, a two-monitor virtual display
                                                    (1920x1080 + 1280x1024) with openbox is
                                                    started for this process and stopped at exit
artifact_path(name)                                 where to keep a screenshot or figure:
                                                    $TARVELIN_TEST_ARTIFACTS or build folder
write_store(settings, break_state=None)             a data folder (XDG_DATA_HOME) with that store
quiet_data_home()                                   one whose store schedules nothing
wait_for(predicate, timeout, step=0.1)              polls until truthy; the last value
lock_labels(app)                                    sorted labels of the open lock windows
main()                                              runs the file's unittest cases and
                                                    ends the process once their result is in
"""

import atexit
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

SOURCE_DIR = os.environ.get(
    "TARVELIN_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
IDENTIFIER = "com.velmora.app"
MAIN_TITLE = "তারভেলিন"

_display = None
_started_display = None  # the one display() started, until it is stopped


class ScriptError(Exception):
    """A page script threw, or a command call was refused (the message is its text)."""


def binary():
    path = os.environ.get("TARVELIN_BINARY")
    if not path:
        raise RuntimeError("TARVELIN_BINARY is not set (ctest sets it)")
    return path


def display():
    """The X display for the program; started on first use when $DISPLAY is unset."""
    global _display, _started_display
    if _display:
        return _display
    if os.environ.get("DISPLAY"):
        _display = os.environ["DISPLAY"]
        return _display
    tool = _virtual_display_tool()
    for attempt in range(3):
        # Another run may take the same free number at the same moment; then try again.
        number = subprocess.run([tool, "free"], check=True, capture_output=True, text=True).stdout.strip()
        started = subprocess.run([tool, "start", number, "--wm", "1920x1080", "1280x1024"], capture_output=True)
        if started.returncode == 0:
            break
    else:
        raise RuntimeError(f"no virtual display: {started.stderr.decode(errors='replace')}")
    _started_display = number
    atexit.register(stop_display)
    _display = number
    return _display


def stop_display():
    """Stops the display that display() started, if any; once."""
    global _started_display
    if _started_display:
        number, _started_display = _started_display, None
        subprocess.run([_virtual_display_tool(), "stop", number], capture_output=True)


def _virtual_display_tool():
    return os.path.join(SOURCE_DIR, "tools", "virtual-display")


def artifact_path(name):
    folder = os.environ.get("TARVELIN_TEST_ARTIFACTS") or os.path.join(
        os.path.dirname(binary()), "test-artifacts"
    )
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def screenshot(path):
    subprocess.run(["import", "-display", display(), "-window", "root", path], check=True, timeout=X_ANSWER_S)
    return path


def x_env():
    env = dict(os.environ)
    env["DISPLAY"] = display()
    return env


def write_store(settings, break_state=None, prefix="tarvelin-data-"):
    """A data folder (for XDG_DATA_HOME) whose store file holds these settings at start."""
    home = tempfile.mkdtemp(prefix=prefix)
    folder = os.path.join(home, IDENTIFIER)
    os.makedirs(folder)
    store = {
        "settings": settings,
        "breakState": break_state or {"workedMs": 0, "postpones": 0, "lastBreakAt": 0},
    }
    with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(store, f, ensure_ascii=False)
    return home


def quiet_data_home(prefix="tarvelin-quiet-data-"):
    """A data folder whose store schedules nothing, so the page's own step stays out of the way."""
    idle_prayer = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}
    return write_store({"prayers": [idle_prayer], "autostart": False, "breakRule": {"enabled": False}}, prefix=prefix)


def wait_for(predicate, timeout, step=0.1):
    """Polls until predicate() is truthy or the time is up; its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def _attempt(deadline):
    """The bound of one try of a polling wait: long enough for a page that answers slowly on a
    loaded machine, short enough to try again before the wait's own deadline."""
    return max(1.0, min(15.0, deadline - time.monotonic()))


def kept_ready(app, window):
    """Whether the window is one of the lock windows kept ready, hidden and without a payload,
    while the settings window is shown."""
    if not window["label"].startswith("lock-") or window.get("visible"):
        return False
    label = window["label"]
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            # Asked of the page once it has its bridge, which carries what it was opened with.
            ready = app.eval("return window.__TARVELIN__ ? window.__TARVELIN__.initial === '' : null", label,
                             timeout=_attempt(deadline))
        except ScriptError:
            # Gone since the listing: not a window of the program any more.
            if label not in [w["label"] for w in app.windows()]:
                return True
            ready = None
        if ready is not None:
            return ready
        time.sleep(0.05)
    return False


# The line with which the shown settings window's lock windows come up: not any test's doing.
READY_LINE = "lock windows kept ready"


def logs_besides_ready(app):
    """The program's two logs without the lines of the lock windows kept ready."""
    return tuple("\n".join(line for line in app.log_text(name).splitlines() if READY_LINE not in line)
                 for name in ("velmora", "Tarvelin"))


def window_labels(app):
    """The labels of the program's windows, besides the lock windows kept ready."""
    return sorted(w["label"] for w in app.windows() if not kept_ready(app, w))


def lock_labels(app, hidden=False):
    """The labels of the lock windows on the screen; with `hidden`, also of those prepared
    hidden ahead of a due lock (not of those kept ready)."""
    return sorted(w["label"] for w in app.windows()
                  if w["label"].startswith("lock-") and (w.get("visible") or (hidden and not kept_ready(app, w))))


@dataclass
class XWindow:
    id: int
    x: int
    y: int
    width: int
    height: int


# An X server that stops answering (a client holding it grabbed) is reported, not waited on
# for ever.
X_ANSWER_S = 60


def x_window_geometry(window_id):
    out = subprocess.run(
        ["xwininfo", "-id", str(window_id)], capture_output=True, text=True, env=x_env(), timeout=X_ANSWER_S
    ).stdout
    def field(name):
        m = re.search(rf"{name}:\s+(-?\d+)", out)
        return int(m.group(1)) if m else 0
    return XWindow(window_id, field("Absolute upper-left X"), field("Absolute upper-left Y"),
                   field("Width"), field("Height"))


def x_windows(title):
    """Visible X windows whose title is exactly `title`."""
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
        capture_output=True, text=True, env=x_env(), timeout=X_ANSWER_S,
    ).stdout.split()
    return [x_window_geometry(int(w)) for w in found]


class _Bus:
    """A private session bus, so each test's single-instance guard is its own."""

    def __init__(self, **popen):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, **popen,
        )
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def _private_dirs(root):
    dirs = {
        "HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "home", ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
        "XDG_CACHE_HOME": os.path.join(root, "home", ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
    }
    for path in dirs.values():
        os.makedirs(path, exist_ok=True)
    os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
    return dirs


def _write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(content, (dict, list)):
        content = json.dumps(content, ensure_ascii=False)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)


def _program_env(dirs, bus_address, extra):
    env = dict(os.environ)
    env.update(dirs)
    env["DISPLAY"] = display()
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    env["NO_AT_BRIDGE"] = "1"
    env.pop("TARVELIN_TEST_CONTROL_SOCKET", None)
    if extra:
        env.update(extra)
    return env


def start_program_for_exit(args=(), env=None, timeout=30):
    """Runs the program to its end in private folders and on its own bus."""
    root = tempfile.mkdtemp(prefix="tarvelin-it-")
    bus = _Bus()
    try:
        return subprocess.run(
            [binary(), *args], env=_program_env(_private_dirs(root), bus.address, env),
            capture_output=True, text=True, timeout=timeout, cwd=root,
        )
    finally:
        bus.close()
        shutil.rmtree(root, ignore_errors=True)


def _process_name(pid):
    """The process's name; the watchdog's spare run of the program, waiting, is "tarvelin-spare"."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def quiet_time_zone(now=None):
    """A time zone whose local time is now 02:xx, hours away from every default prayer, so a
    program on the default settings never locks during a test."""
    hour = time.gmtime(now).tm_hour
    ahead = (2 - hour) % 24  # local = UTC + ahead lands on 02:xx
    if ahead > 12:
        ahead -= 24
    return f"Etc/GMT{-ahead:+d}"  # these zones count hours west of Greenwich


class Program:
    def __init__(self, args=(), env=None, keep=False, data_files=None, home_files=None, session=None,
                 command=None):
        self.args = list(args)
        self.session = session
        self.command = list(command) if command else None
        self.data_files = data_files or {}
        self.home_files = home_files or {}
        self.extra_env = env or {}
        self.keep = keep or bool(os.environ.get("TARVELIN_KEEP_TEST_DIRS"))
        self.process = None
        self._connection = None

    # -- life ------------------------------------------------------------------------------

    def __enter__(self):
        self.work_dir = tempfile.mkdtemp(prefix="tarvelin-it-")
        dirs = _private_dirs(self.work_dir)
        self.home = dirs["HOME"]
        self.data_dir = os.path.join(dirs["XDG_DATA_HOME"], IDENTIFIER)
        self.log_dir = os.path.join(self.data_dir, "logs")
        self.socket_path = os.path.join(self.work_dir, "control.sock")
        for base, files in ((self.data_dir, self.data_files), (self.home, self.home_files)):
            for relative, content in files.items():
                _write_file(os.path.join(base, relative), content)
        popen = {}
        command = [binary(), *self.args]
        if self.session:
            # On the session's compositor and bus, as the session's user.
            self.bus = self.session.bus
            env = self.session.program_env(dirs, self.extra_env)
            self.session.hand_over(self.work_dir)
            popen = self.session.run_as()
            command = [self.session.binary(), *self.args]
        else:
            self.bus = _Bus()
            env = _program_env(dirs, self.bus.address, self.extra_env)
        # On the default settings a prayer would lock the screens whenever a run happens to
        # fall in its time; a test that times its own schedule sets the zone it wrote it in.
        if "TZ" not in self.extra_env:
            env["TZ"] = quiet_time_zone()
        env["TARVELIN_TEST_CONTROL_SOCKET"] = self.socket_path
        self.env = env
        self._stdout = open(os.path.join(self.work_dir, "stdout.txt"), "w")
        self._stderr = open(os.path.join(self.work_dir, "stderr.txt"), "w")
        self.process = subprocess.Popen(
            self.command or command, env=env, stdout=self._stdout, stderr=self._stderr,
            cwd=self.work_dir, start_new_session=True, **popen,
        )
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self._disconnect()
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        elif self.command:
            # A launcher may have ended already; what it started lives on in its group.
            self._end_group()
        self._stdout.close()
        self._stderr.close()
        if not self.session:
            self.bus.close()
        if self.keep:
            print(f"kept test folder {self.work_dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.work_dir, ignore_errors=True)

    def _end_group(self):
        def alive():
            try:
                os.killpg(self.process.pid, 0)
                return True
            except ProcessLookupError:
                return False

        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not alive():
                return
            os.killpg(self.process.pid, sig)
            deadline = time.monotonic() + 10
            while alive() and time.monotonic() < deadline:
                time.sleep(0.1)

    def program_pid(self, timeout=10):
        def child():
            out = subprocess.run(["pgrep", "-P", str(self.process.pid)], capture_output=True, text=True).stdout
            pids = [int(p) for p in out.split() if _process_name(int(p)) != "tarvelin-spare"]
            return pids[0] if len(pids) == 1 else None

        pid = wait_for(child, timeout)
        if not pid:
            raise RuntimeError("the watchdog runs no program")
        return pid

    def wait_exit(self, timeout=30):
        return self.process.wait(timeout)

    # -- control socket ---------------------------------------------------------------------

    def _connect(self, deadline):
        while True:
            if self.process.poll() is not None and not self.command:
                raise RuntimeError(
                    f"the program ended with {self.process.returncode}: {self.stderr_text()[-2000:]}"
                )
            conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                conn.connect(self.socket_path)
                return conn
            except OSError:
                conn.close()
                if time.monotonic() > deadline:
                    raise TimeoutError("the control socket did not come up")
                time.sleep(0.1)

    def _disconnect(self):
        if self._connection:
            self._reader.close()
            self._connection.close()
            self._connection = None

    def _request(self, request, timeout=60):
        deadline = time.monotonic() + timeout
        reused = self._connection is not None
        if self._connection is None:
            self._connection = self._connect(deadline)
            self._reader = self._connection.makefile("r", encoding="utf-8")
        try:
            self._connection.settimeout(max(1.0, deadline - time.monotonic()))
            try:
                self._connection.sendall((json.dumps(request) + "\n").encode())
            except (BrokenPipeError, ConnectionResetError):
                if not reused:
                    raise
                # The program that held the connection is gone (restarted by its watchdog):
                # nothing was received, so the request goes to the new one.
                self._disconnect()
                self._connection = self._connect(deadline)
                self._reader = self._connection.makefile("r", encoding="utf-8")
                self._connection.settimeout(max(1.0, deadline - time.monotonic()))
                self._connection.sendall((json.dumps(request) + "\n").encode())
            line = self._reader.readline()
        except BaseException:
            # A read that timed out leaves the reader unusable, and the late answer would be
            # read as the next one's: the next request connects anew.
            self._disconnect()
            raise
        if not line:
            self._disconnect()
            raise RuntimeError("the control socket closed")
        return json.loads(line)

    def _value(self, request, timeout=60):
        answer = self._request(request, timeout)
        if not answer.get("ok"):
            raise ScriptError(answer.get("error", "failed"))
        return answer.get("value")

    def eval(self, script, label="main", timeout=60):
        """Runs `script` as the body of an async function in the page; its JSON result."""
        wrapped = (
            "try { return { ok: true, value: await (async () => {" + script + "\n})() ?? null }; }"
            " catch (e) { return { ok: false, error: e instanceof Error ? e.message : String(e) }; }"
        )
        answer = self._value({"op": "eval", "label": label, "script": wrapped}, timeout)
        if not answer or not answer.get("ok"):
            raise ScriptError((answer or {}).get("error", "script failed"))
        return answer.get("value")

    def invoke(self, name, args=None, label="main", timeout=60):
        return self.eval(
            f"return await window.__TARVELIN__.invoke({json.dumps(name)}, {json.dumps(args or {})});",
            label, timeout,
        )

    def windows(self):
        return self._value({"op": "windows"})

    def monitors(self):
        return self._value({"op": "monitors"})

    def surface(self, label):
        return self._value({"op": "surface", "label": label})

    def window_action(self, label, action):
        return self._value({"op": "window", "label": label, "action": action})

    def wait_for_window(self, label="main", timeout=90):
        """Waits until the shell knows the window and its page has finished loading. The bound
        is generous: a first start late in a long run has been seen to stall for some 25 s
        before its control socket came up (see _state_of_processes for what it reports)."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                if self.eval(
                    "return location.protocol === 'tarvelin:' && document.readyState === 'complete'",
                    label, timeout=_attempt(deadline),
                ):
                    return
            except (ScriptError, TimeoutError, OSError) as e:
                last = e
            time.sleep(0.2)
        raise TimeoutError(f"window {label} did not load: {last}\n{self._state_of_processes()}")

    def _state_of_processes(self):
        """What the program's processes are doing and what it wrote, for a start that hangs: its
        log first (a long report is cut short in the middle), whether the X server answers, the
        main thread's stack of each program process, each thread's wait, each process's open
        sockets and their peers."""
        ps = subprocess.run(
            ["ps", "-L", "-o", "pid,tid,ppid,stat,wchan:32,etime,args", "--sid", str(self.process.pid)],
            capture_output=True, text=True, timeout=30,
        ).stdout
        pids = sorted({line.split()[0] for line in ps.splitlines()[1:] if line.split()})
        try:
            answered = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                      env=x_env(), timeout=10)
            x_server = ("the X server answers" if answered.returncode == 0
                        else f"the X server refuses a new client: {answered.stderr.strip()}")
        except subprocess.TimeoutExpired:
            x_server = "the X server does not answer within 10 s"
        stacks = ""
        if shutil.which("gdb"):
            for pid in pids[:6]:
                try:
                    out = subprocess.run(["gdb", "-p", pid, "-batch", "-nx", "-ex", "bt 25"],
                                         capture_output=True, text=True, timeout=60)
                    frames = [line for line in out.stdout.splitlines() if line.startswith("#")]
                    said = "\n".join(frames) or out.stderr.strip()[-500:]
                except subprocess.TimeoutExpired:
                    said = "gdb did not answer within 60 s"
                stacks += f"main thread of {pid} ({_process_name(int(pid))}):\n{said}\n"
        sockets = ""
        sockets_of = subprocess.run(["ss", "-xp"], capture_output=True, text=True, timeout=30).stdout.splitlines()
        for pid in pids:
            mine = [line for line in sockets_of if f"pid={pid}," in line]
            sockets += f"sockets of {pid}:\n" + "\n".join(mine) + "\n"
        return (f"log (last 3000 characters):\n{self.log_text('velmora')[-3000:]}\n"
                f"stderr (last 2000 characters):\n{self.stderr_text()[-2000:]}\n{x_server}\n{stacks}"
                f"threads of the program's session:\n{ps}{sockets}")

    def wait_until(self, script, label="main", timeout=30):
        """Polls `script` (an async function body) until it returns a truthy value."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                value = self.eval(script, label, timeout=_attempt(deadline))
                if value:
                    return value
                last = value
            except (ScriptError, TimeoutError, OSError) as e:
                last = e
            time.sleep(0.2)
        raise TimeoutError(f"never true in {label}: {script!r} (last: {last!r})")

    # -- tray -------------------------------------------------------------------------------

    TRAY_PATH = "/org/ayatana/NotificationItem/" + IDENTIFIER.replace(".", "_") + "_tray"

    def _gdbus(self, *args):
        out = subprocess.run(
            ["gdbus", "call", "-a", self.bus.address, *args], capture_output=True, text=True, timeout=10
        )
        if out.returncode != 0:
            raise RuntimeError(f"gdbus {' '.join(args)}: {out.stderr}")
        return out.stdout

    def _tray_owner(self):
        out = self._gdbus(
            "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
            "-m", "org.freedesktop.DBus.GetNameOwner", IDENTIFIER,
        )
        return re.search(r"'([^']+)'", out).group(1)

    def tray(self):
        owner = self._tray_owner()
        props = self._gdbus(
            "-d", owner, "-o", self.TRAY_PATH, "-m", "org.freedesktop.DBus.Properties.GetAll",
            "org.kde.StatusNotifierItem",
        )
        properties = dict(re.findall(r"'(\w+)': <(?:objectpath |uint32 )?'?([^'>]*)'?>", props))
        layout = self._gdbus(
            "-d", owner, "-o", self.TRAY_PATH + "/Menu", "-m", "com.canonical.dbusmenu.GetLayout",
            "--", "0", "-1", "[]",
        )
        items = [
            (int(item_id), (re.search(r"'label': <'([^']*)'>", attrs) or [None, None])[1])
            for item_id, attrs in re.findall(r"<\((\d+), \{([^}]*)\}", layout)
        ]
        return {"properties": properties, "items": items}

    def tray_click(self, label):
        item_id = next(i for i, text in self.tray()["items"] if text == label)
        try:
            self._gdbus(
                "-d", self._tray_owner(), "-o", self.TRAY_PATH + "/Menu", "-m", "com.canonical.dbusmenu.Event",
                "--", str(item_id), "clicked", "<int32 0>", "0",
            )
        except RuntimeError as e:
            # An item that ends the program may end it before the click is acknowledged.
            if "NoReply" not in str(e):
                raise

    # -- X windows --------------------------------------------------------------------------

    def x_windows(self, title):
        return x_windows(title)

    def wait_for_x_window(self, title, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = x_windows(title)
            if len(found) == 1 and found[0].width > 1:
                return found[0]
            time.sleep(0.2)
        raise TimeoutError(f"no single visible window titled {title!r}: {x_windows(title)}")

    # -- output -----------------------------------------------------------------------------

    def log_text(self, stem):
        try:
            with open(os.path.join(self.log_dir, stem + ".log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for_log(self, stem, needle, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.log_text(stem):
                return self.log_text(stem)
            time.sleep(0.2)
        raise TimeoutError(f"{needle!r} not in {stem}.log: {self.log_text(stem)[-2000:]}")

    def stdout_text(self):
        self._stdout.flush()
        with open(os.path.join(self.work_dir, "stdout.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_text(self):
        self._stderr.flush()
        with open(os.path.join(self.work_dir, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def launch(self, args=(), timeout=30, env=None):
        """A further launch on the same bus, display and folders."""
        launch_env = dict(self.env)
        launch_env.pop("TARVELIN_TEST_CONTROL_SOCKET", None)
        if env:
            launch_env.update(env)
        return subprocess.run(
            [binary(), *args], env=launch_env, capture_output=True, text=True, timeout=timeout,
            cwd=self.work_dir,
        )


def main():
    display()
    result = unittest.main(verbosity=2, exit=False).result
    # Ends here, once the display is stopped, rather than wait at the interpreter's shutdown
    # on a thread a test left behind.
    sys.stdout.flush()
    sys.stderr.flush()
    stop_display()
    os._exit(0 if result.wasSuccessful() else 1)
