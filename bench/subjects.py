"""The programs the bench runs: our own, the bare WebKitGTK window and two peers.

Each run gets private HOME and XDG folders and a session bus of its own, so nothing one run
leaves behind reaches the next. Every subject starts in a session of its own; its process tree
is what the bench measures (the buses are not part of it).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xmlrpc.client

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from harness import quiet_time_zone  # noqa: E402
from measure import command_name, process_tree  # noqa: E402

MAIN_TITLE = "তারভেলিন"
# The engaged lock's verse rotation period: the lock's CPU is measured over one period.
LOCK_ROTATION_SEC = 18
BARE_TITLE = "bench-bare-window"


class RunFailed(Exception):
    pass


class _Bus:
    def __init__(self, address=None):
        args = ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"]
        if address:
            args.append("--address=" + address)
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RunFailed("dbus-daemon gave no address")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class Run:
    """One start of one subject."""

    def __init__(self, subject, display, args=()):
        self.subject = subject
        self.root = tempfile.mkdtemp(prefix=f"tarvelin-bench-{subject.key}-")
        home = os.path.join(self.root, "home")
        dirs = {
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
        }
        for path in dirs.values():
            os.makedirs(path, exist_ok=True)
        os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
        self.bus = _Bus()
        self.system_bus = None
        env = dict(os.environ)
        env.update(dirs)
        env["DISPLAY"] = display
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        env["NO_AT_BRIDGE"] = "1"
        env.pop("TARVELIN_TEST_CONTROL_SOCKET", None)
        if subject.needs_system_bus:
            # A bus of the session kind at a private path stands in for the system bus.
            self.system_bus = _Bus("unix:path=" + os.path.join(self.root, "system_bus_socket"))
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus.address
        self.env = subject.prepare(self, env)
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self._stdout = open(self.stdout_path, "w")
        self._stderr = open(self.stderr_path, "w")
        command = subject.command(self, list(args))
        self.start_wall = time.time()
        self.start_mono = time.monotonic()
        self.process = subprocess.Popen(command, env=self.env, stdout=self._stdout,
                                        stderr=self._stderr, cwd=self.root, start_new_session=True)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def stderr_tail(self):
        self._stderr.flush()
        with open(self.stderr_path, errors="replace") as f:
            return f.read()[-1500:]

    def stdout_lines(self):
        self._stdout.flush()
        with open(self.stdout_path, errors="replace") as f:
            return f.read().splitlines()

    def close(self):
        try:
            self.subject.before_stop(self)
        except Exception:
            pass
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(8)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.process.wait()
        # Whatever the subject left in its session (web processes) goes with it.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self._stdout.close()
        self._stderr.close()
        self.bus.close()
        if self.system_bus:
            self.system_bus.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Control:
    """The test control socket of a build with the test hooks: page scripts by window label."""

    def __init__(self, path):
        self.path = path
        self._sock = None

    def _connect(self, deadline):
        while self._sock is None:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.path)
                self._sock = s
                self._reader = s.makefile("r", encoding="utf-8")
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise RunFailed("the control socket did not come up")
                time.sleep(0.01)

    def _ask(self, request, timeout):
        """The control socket's answer to one request; raises RunFailed when it failed."""
        deadline = time.monotonic() + timeout
        self._connect(deadline)
        try:
            self._sock.settimeout(max(1.0, deadline - time.monotonic()))
            self._sock.sendall((json.dumps(request) + "\n").encode())
            line = self._reader.readline()
        except OSError as e:
            # A timed-out read leaves the reader unusable and a late answer on the line:
            # the next call connects anew.
            self.close()
            raise RunFailed(f"the control socket: {e}") from e
        if not line:
            self.close()
            raise RunFailed("the control socket closed")
        answer = json.loads(line)
        if not answer.get("ok"):
            raise RunFailed(answer.get("error", "failed"))
        return answer

    def eval(self, script, label="main", timeout=30):
        """The JSON value of an async function body run in the window's page; raises
        RunFailed when the script threw or the window is not there."""
        wrapped = (
            "try { return { ok: true, value: await (async () => {" + script + "\n})() ?? null }; }"
            " catch (e) { return { ok: false, error: e instanceof Error ? e.message : String(e) }; }"
        )
        answer = self._ask({"op": "eval", "label": label, "script": wrapped}, timeout)
        value = answer.get("value") or {}
        if not value.get("ok"):
            raise RunFailed(value.get("error", "script failed"))
        return value.get("value")

    def window(self, label, action, timeout=10):
        """A window action of the shell ("show", "hide", ...) on the window with that label."""
        self._ask({"op": "window", "label": label, "action": action}, timeout)

    def close(self):
        if self._sock:
            self._reader.close()
            self._sock.close()
            self._sock = None


def poll(fn, timeout, interval=0.01):
    """Calls fn until it returns something other than None; None on time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = fn()
        except RunFailed:
            value = None
        if value is not None:
            return value
        time.sleep(interval)
    return None


class Subject:
    key = ""
    title = ""
    needs_system_bus = False
    start_label = "start → window mapped"
    has_step = False
    has_lock = False

    def prepare(self, run, env):
        return env

    def command(self, run, args):
        raise NotImplementedError

    def before_stop(self, run):
        pass

    def start_marks(self, run, watcher):
        """Milliseconds from the start to the first window (or readiness) and to the first
        step, as far as the subject has them."""
        raise NotImplementedError

    def resident_args(self):
        return []

    def engage(self, run, watcher):
        """Brings up the lock or break; returns its figures (ms) and the window count."""
        raise NotImplementedError


# -- our program ----------------------------------------------------------------------------

STEP_OBSERVER = r"""
if (location.protocol !== "tarvelin:") return null;
if (!window.__benchStep) {
  const rec = { installedAt: Date.now(), first: null, firstSeenAt: null, changedAt: null };
  window.__benchStep = rec;
  const look = () => {
    const meter = document.querySelector(".bmeter");
    if (!meter || rec.changedAt !== null) return;
    const text = meter.textContent + "|" + meter.innerHTML.length;
    if (rec.first === null) { rec.first = text; rec.firstSeenAt = Date.now(); return; }
    if (text !== rec.first) rec.changedAt = Date.now();
  };
  new MutationObserver(look).observe(document, {
    subtree: true, childList: true, characterData: true, attributes: true,
  });
  look();
}
return window.__benchStep;
"""

ENGAGE = r"""
const now = Date.now();
const payload = {
  kind: "prayer", prayerName: "যোহর", startsAt: now, endsAt: now + 15 * 60000,
  verseRotateSec: %d, emergencyHoldMs: 3000,
};
window.__benchLock = { at: now };
window.__TARVELIN__.invoke("lock_engage", { payload: JSON.stringify(payload) }).then(
  (n) => { window.__benchLock.windows = n; window.__benchLock.doneAt = Date.now(); },
  (e) => { window.__benchLock.error = String(e); },
);
return now;
"""

# The same lock's windows prepared hidden a few seconds ahead, as the engine does before a due
# prayer; the engage that follows hands over the very payload they were opened with.
PREPARE = r"""
const now = Date.now() + 3000;
window.__benchPayload = JSON.stringify({
  kind: "prayer", prayerName: "যোহর", startsAt: now, endsAt: now + 15 * 60000,
  verseRotateSec: %d, emergencyHoldMs: 3000,
});
return await window.__TARVELIN__.invoke("lock_prepare", { payload: window.__benchPayload });
"""

ENGAGE_PREPARED = r"""
const now = Date.now();
window.__benchLock = { at: now };
window.__TARVELIN__.invoke("lock_engage", { payload: window.__benchPayload }).then(
  (n) => { window.__benchLock.windows = n; window.__benchLock.doneAt = Date.now(); },
  (e) => { window.__benchLock.error = String(e); },
);
return now;
"""

PREPARED_READY = r"""
return (location.protocol === "tarvelin:" && document.visibilityState === "hidden"
  && document.querySelector(".lock .lk-count")?.textContent) ? true : null;
"""

# A lock window kept ready beside the settings window: loaded, hidden, with no lock of its own.
READY_PAGE = r"""
return (location.protocol === "tarvelin:" && document.visibilityState === "hidden"
  && document.querySelector(".lock") && !document.querySelector(".lock .lk-count")) ? true : null;
"""

# The lock page with a part of what it draws taken away, to show what that part costs: the
# glow, or the glow and the rotation's animations (the verse's entrance, the colour changes).
SHED = r"""
const glow = ".lock:before { display: none !important; }";
const rules = {
  glow,
  rotation: glow
    + " .lock, .lock *, .lock *:before { transition: none !important; }"
    + " .lk-verse { animation: none !important; }",
};
let style = document.getElementById("bench-shed");
if (!style) {
  style = document.createElement("style");
  style.id = "bench-shed";
  document.head.appendChild(style);
}
style.textContent = rules[%s];
return true;
"""

# A lock page that shows nothing new: its timers stopped, every animation paused.
FREEZE = r"""
const last = setTimeout(() => {}, 0);
for (let id = 0; id <= last; id++) { clearTimeout(id); clearInterval(id); }
for (const a of document.getAnimations()) a.pause();
return true;
"""

LOCK_RENDERED = r"""
if (location.protocol !== "tarvelin:") return null;
const find = () => {
  const el = document.querySelector(".lock .lk-count");
  return el && el.textContent ? el : null;
};
let el = find();
if (!el) {
  el = await new Promise((resolve) => {
    const obs = new MutationObserver(() => {
      const found = find();
      if (found) { obs.disconnect(); resolve(found); }
    });
    obs.observe(document, { subtree: true, childList: true, characterData: true });
    setTimeout(() => { obs.disconnect(); resolve(find()); }, 2000);
  });
}
if (!el) return null;
const inDom = Date.now();
// The frame that paints it: a task queued from its animation-frame callback runs after it.
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
return { inDom, painted: Date.now(), text: el.textContent };
"""


class Tarvelin(Subject):
    key = "tarvelin"
    title = "Tarvelin"
    start_label = "start → settings window mapped"
    has_step = True
    has_lock = True

    def __init__(self, binary, strip_binary=None):
        self.binary = binary
        self.strip_binary = strip_binary

    def prepare(self, run, env):
        run.control_path = os.path.join(run.root, "control.sock")
        env["TARVELIN_TEST_CONTROL_SOCKET"] = run.control_path
        # Default settings, in a zone where no prayer falls during the run: a lock coming up
        # by itself would be measured as idle cost.
        env["TZ"] = quiet_time_zone()
        run.control = Control(run.control_path)
        return env

    def command(self, run, args):
        return [self.binary, *args]

    def resident_args(self):
        return ["--autostart"]

    def before_stop(self, run):
        run.control.close()

    def start_marks(self, run, watcher):
        # Nothing is asked of the program until its window is up, so the map time is its own.
        # The observer then goes in as soon as the page answers: the first step comes a
        # second after the settings screen mounts. It keeps the time itself, so it is read
        # back at leisure.
        maps = watcher.wait_maps(MAIN_TITLE, 1, run.start_mono, 30)
        mapped = (maps[0].mono - run.start_mono) * 1000 if maps else None
        rec = poll(lambda: run.control.eval(STEP_OBSERVER, timeout=5), 30, 0.02)
        rec = poll(lambda: (lambda r: r if r and r.get("changedAt") else None)(
            run.control.eval("return window.__benchStep", timeout=5)), 30, 0.25)
        step = (rec["changedAt"] - run.start_wall * 1000) if rec else None
        return {"start_mapped_ms": mapped, "start_step_ms": step,
                "step_observer_lead_ms": (rec["changedAt"] - rec["installedAt"]) if rec else None}

    def wait_ready(self, run):
        """The hidden settings page has loaded (used before the resident figures)."""
        return poll(lambda: run.control.eval(
            "return (location.protocol === 'tarvelin:' && document.readyState === 'complete') || null",
                                             timeout=5), 60, 0.1)

    def engage_prepared(self, run, watcher):
        """The engage of a lock whose windows were prepared hidden 3 s before."""
        if run.control.eval(PREPARE % LOCK_ROTATION_SEC) != 2:
            raise RunFailed("lock_prepare opened no windows")
        for i in range(2):
            if poll(lambda: run.control.eval(PREPARED_READY, f"lock-{i}", timeout=5), 15, 0.05) is None:
                raise RunFailed(f"prepared lock-{i} never drew its lock")
        time.sleep(3)
        return self.engage(run, watcher, ENGAGE_PREPARED)

    def engage_from_settings(self, run, watcher):
        """A lock started by hand (a test, break now): from the settings window, shown, which
        keeps the lock windows open hidden meanwhile, their pages loaded in a process of their own."""
        run.control.window("main", "show")
        try:
            def kept_ready():
                names = [command_name(p) for p in process_tree(run.pid)]
                return True if sum(n.startswith("WebKitWebProc") for n in names) >= 2 else None

            if poll(kept_ready, 15, 0.05) is None:
                raise RunFailed("no web process kept ready while the settings window is shown")
            for i in range(2):
                if poll(lambda: run.control.eval(READY_PAGE, f"lock-{i}", timeout=5), 15, 0.05) is None:
                    raise RunFailed(f"no lock-{i} kept ready while the settings window is shown")
            # Settled, as by the time a user clicks.
            time.sleep(2)
            return self.engage(run, watcher)
        finally:
            # The lock itself is released by the caller, as after every engage.
            run.control.window("main", "hide")

    def engage(self, run, watcher, script=None):
        before = time.monotonic()
        at_ms = run.control.eval(script or ENGAGE % LOCK_ROTATION_SEC)
        results = {}

        def rendered(label):
            control = Control(run.control_path)
            try:
                results[label] = poll(lambda: control.eval(LOCK_RENDERED, label, timeout=5), 15, 0.005)
            finally:
                control.close()

        threads = [threading.Thread(target=rendered, args=(f"lock-{i}",)) for i in range(2)]
        for t in threads:
            t.start()
        maps = watcher.wait_maps(MAIN_TITLE, 2, before, 15)
        for t in threads:
            t.join()
        mapped = [m.wall * 1000 - at_ms for m in maps]
        painted = [r["painted"] - at_ms for r in results.values() if r]
        in_dom = [r["inDom"] - at_ms for r in results.values() if r]
        lock = run.control.eval("return window.__benchLock")
        return {
            "windows": len(maps),
            "engage_mapped_first_ms": min(mapped) if mapped else None,
            "engage_mapped_ms": max(mapped) if len(mapped) == 2 else None,
            "engage_rendered_ms": max(painted) if len(painted) == 2 else None,
            "engage_rendered_first_ms": min(painted) if painted else None,
            "engage_in_dom_ms": max(in_dom) if len(in_dom) == 2 else None,
            "engage_reply_ms": (lock["doneAt"] - at_ms) if lock and lock.get("doneAt") else None,
            "engage_error": lock.get("error") if lock else "no record",
        }

    def release(self, run):
        run.control.eval('return await window.__TARVELIN__.invoke("lock_release", {});')

    def shed(self, run, part):
        for i in range(2):
            run.control.eval(SHED % json.dumps(part), f"lock-{i}")

    def freeze(self, run):
        for i in range(2):
            run.control.eval(FREEZE, f"lock-{i}")

    def engage_under_strip(self, run, watcher, folder):
        """A lock brought up while screens of the display are taken every ~20 ms; each
        screen's figures, with its time after the engage, until both pages have painted."""
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        strip = subprocess.Popen([self.strip_binary, folder, "20", "4000"], stdout=subprocess.PIPE, text=True,
                                 env=dict(os.environ, DISPLAY=run.env["DISPLAY"]))
        try:
            first = strip.stdout.readline()  # the strip is taking screens before the engage
            figures = self.engage(run, watcher)
            painted = figures.get("engage_rendered_ms")
            time.sleep(0.1)
        finally:
            strip.terminate()
            out, _ = strip.communicate()
            out = first + out
        lock = run.control.eval("return window.__benchLock")
        at_ms = lock["at"] if lock else None
        frames = []
        for line in out.splitlines():
            parts = line.split()
            if len(parts) != 8 or parts[0] != "frame" or at_ms is None:
                continue
            ms = int(parts[2]) - at_ms
            if ms < -40 or (painted is not None and ms > painted + 80):
                continue
            frames.append({"n": int(parts[1]), "ms": ms, "r": int(parts[3]), "g": int(parts[4]),
                           "b": int(parts[5]), "luma": int(parts[6]), "light": float(parts[7])})
        return {"painted_ms": painted, "first_painted_ms": figures.get("engage_rendered_first_ms"),
                "mapped_ms": figures.get("engage_mapped_ms"), "frames": frames}


# -- the bare window ------------------------------------------------------------------------


class BareWindow(Subject):
    key = "bare"
    title = "bare WebKitGTK"
    has_step = True

    def __init__(self, binary):
        self.binary = binary

    def command(self, run, args):
        return [self.binary, *args]

    def resident_args(self):
        return ["--hidden"]

    def first_tick_mono(self, run, timeout=30):
        def tick():
            for line in run.stdout_lines():
                parts = line.split()
                if len(parts) == 3 and parts[0] == "tick":
                    return int(parts[2]) / 1e6
            return None
        return poll(tick, timeout, 0.02)

    def start_marks(self, run, watcher):
        maps = watcher.wait_maps(BARE_TITLE, 1, run.start_mono, 30)
        mapped = (maps[0].mono - run.start_mono) * 1000 if maps else None
        tick = self.first_tick_mono(run)
        return {"start_mapped_ms": mapped,
                "start_step_ms": (tick - run.start_mono) * 1000 if tick else None}

    def wait_ready(self, run):
        return self.first_tick_mono(run, 60)


# -- the peers ------------------------------------------------------------------------------


class Workrave(Subject):
    key = "workrave"
    title = "Workrave"
    start_label = "start → timer window mapped"
    break_title = "Rest break"

    def command(self, run, args):
        return ["workrave", *args]

    def _ui(self, run):
        import dbus  # Debian's python3-dbus, which Safe Eyes brings

        bus = dbus.bus.BusConnection(run.env["DBUS_SESSION_BUS_ADDRESS"])
        obj = bus.get_object("org.workrave.Workrave", "/org/workrave/Workrave/UI")
        return bus, dbus.Interface(obj, "org.workrave.ControlInterface")

    def start_marks(self, run, watcher):
        maps = watcher.wait_maps("Workrave", 1, run.start_mono, 30)
        return {"start_mapped_ms": (maps[0].mono - run.start_mono) * 1000 if maps else None}

    def wait_ready(self, run):
        return poll(lambda: True if self._has_name(run) else None, 30, 0.1)

    def _has_name(self, run):
        out = subprocess.run(
            ["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
             "-m", "org.freedesktop.DBus.NameHasOwner", "org.workrave.Workrave"],
            env=run.env, capture_output=True, text=True).stdout
        return "true" in out

    def engage(self, run, watcher):
        bus, ui = self._ui(run)
        before = time.monotonic()
        ui.RestBreak()  # the menu's "Rest break now", answered before the windows map
        maps = watcher.wait_maps(self.break_title, 2, before, 15)
        bus.close()
        mapped = [(m.mono - before) * 1000 for m in maps]
        return {"windows": len(maps),
                "engage_mapped_first_ms": min(mapped) if mapped else None,
                "engage_mapped_ms": max(mapped) if len(mapped) == 2 else None}

    def before_stop(self, run):
        if run.alive():
            try:
                bus, ui = self._ui(run)
                ui.Quit()
                bus.close()
                run.process.wait(5)
            except Exception:
                pass


class SafeEyes(Subject):
    key = "safeeyes"
    title = "Safe Eyes"
    needs_system_bus = True
    start_label = "start → ready (its RPC answers)"
    port = 7200

    def command(self, run, args):
        return ["safeeyes", *args]

    def _proxy(self):
        return xmlrpc.client.ServerProxy(f"http://localhost:{self.port}/", allow_none=True)

    def _status(self):
        try:
            return self._proxy().status()
        except (OSError, xmlrpc.client.Error):
            return None

    def start_marks(self, run, watcher):
        ready = poll(lambda: time.monotonic() if self._status() is not None else None, 30, 0.02)
        return {"start_mapped_ms": (ready - run.start_mono) * 1000 if ready else None}

    def wait_ready(self, run):
        return poll(lambda: True if self._status() is not None else None, 30, 0.1)

    def engage(self, run, watcher):
        before = time.monotonic()
        self._proxy().take_break()
        names = {"SafeEyes-0", "SafeEyes-1"}
        maps = []
        for name in sorted(names):
            maps += watcher.wait_maps(name, 1, before, 15)
        mapped = [(m.mono - before) * 1000 for m in maps]
        return {"windows": len(maps),
                "engage_mapped_first_ms": min(mapped) if mapped else None,
                "engage_mapped_ms": max(mapped) if len(mapped) == 2 else None}

    def before_stop(self, run):
        if run.alive():
            try:
                self._proxy().quit()
                run.process.wait(5)
            except Exception:
                pass
        # The next start needs the port free.
        poll(lambda: True if self._status() is None else None, 10, 0.1)
