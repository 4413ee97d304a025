"""A lock that outlives its program: killed, stopped or upgraded, on the real program.

The sampler of test_lock_holds reads the X stacking order every 25 ms: a monitor counts as
covered while the topmost window over it is one of the program's override-redirect windows
spanning it. After a kill the watchdog's next run covers every monitor with plain windows in
the lock's colour before its page is up; the figures printed are the bare stretches, taken from
the stacking order.
"""
# ctest-timeout: 420

import json
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import IDENTIFIER, Program, artifact_path, binary, lock_labels, main, screenshot, wait_for, write_store, x_env
from test_lock_holds import CoverSampler

def running_prayer():
    """A prayer (UTC) that has begun and runs for the next ten minutes or more."""
    now = time.gmtime()
    if now.tm_sec > 50:  # the prayer must have begun by the time the program looks
        time.sleep(61 - now.tm_sec)
        now = time.gmtime()
    return {"id": "now", "name": "যোহর", "time": f"{now.tm_hour:02d}:{now.tm_min:02d}", "duration": 15,
            "enabled": True, "days": []}


def running_prayer_store():
    """A data folder whose one prayer runs for the next ten minutes or more."""
    return write_store({"prayers": [running_prayer()], "autostart": False})


def save_shot(name):
    print(f"screenshot: {screenshot(artifact_path(name))}")


def spare_waits(app):
    """Whether the watchdog's spare run of the program is loaded and waits to take over."""
    out = subprocess.run(["pgrep", "-P", str(app.process.pid)], capture_output=True, text=True).stdout.split()
    for pid in out:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "tarvelin-spare" and process_state(int(pid)) == "S":
                    return True
        except OSError:
            pass
    return False


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class LockThroughCrashesTest(unittest.TestCase):
    def setUp(self):
        self.data_home = running_prayer_store()
        self.addCleanup(shutil.rmtree, self.data_home, True)

    def locked_program(self):
        app = Program(env={"XDG_DATA_HOME": self.data_home, "TZ": "UTC"})
        app.__enter__()
        self.addCleanup(app.close)
        self.assertTrue(wait_for(lambda: "lock_engage: 2 lock window(s) up" in self.log(), 60), self.log())
        sampler = CoverSampler(app.monitors())
        self.addCleanup(sampler.stop)
        self.keys = list(sampler.monitors)
        self.assertTrue(wait_for(lambda: self.all_covered(sampler), 10), "the lock never covered")
        return app, sampler

    def all_covered(self, sampler):
        return all(sampler.covered_now(k) for k in self.keys)

    def log(self):
        # The store's data folder holds the log folder too.
        try:
            with open(os.path.join(self.data_home, IDENTIFIER, "logs", "velmora.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lock_windows_back(self, runs):
        """Whether the engine's lock windows replaced the covers of the `runs`-th restart."""
        return self.log().count("lock cover: lock windows up") >= runs

    def test_every_kill_is_covered_again_at_once_and_the_watchdog_never_gives_up(self):
        app, sampler = self.locked_program()
        # A payload no engine writes is refused, and the lock goes on as it was.
        with self.assertRaisesRegex(Exception, r"lock payload too large: \d+ bytes \(at most 65536\)"):
            app.invoke("lock_engage", {"payload": json.dumps({"kind": "prayer", "prayerName": "x" * 100_000})})
        self.assertTrue(app.invoke("lock_is_active"))

        figures = []
        started = time.monotonic()
        for kill in range(1, 7):
            # Killed once it has settled: its spare run waits by then.
            self.assertTrue(wait_for(lambda: spare_waits(app), 30), app.stderr_text()[-2000:])
            child = app.program_pid()
            os.kill(child, signal.SIGKILL)
            killed = time.monotonic()
            self.assertTrue(wait_for(lambda: not self.all_covered(sampler), 5, 0.01), "the kill bared nothing")
            self.assertTrue(wait_for(lambda: self.all_covered(sampler), 15, 0.01), f"kill {kill}: left bare; {app.stderr_text()[-1500:]}")
            bare = sampler.longest_gap(killed)
            figures.append(bare)
            print(f"kill -9 #{kill}: every monitor covered again {(time.monotonic() - killed) * 1000:.0f} ms after"
                  f" the kill; longest bare stretch {bare * 1000:.0f} ms")
            if kill == 1:
                save_shot("25-cover.png")
            self.assertTrue(wait_for(lambda: self.lock_windows_back(kill), 60), self.log()[-2000:])
            self.assertNotEqual(app.program_pid(), child)
            if kill == 1:
                time.sleep(1)
                save_shot("25-lock-back.png")
        print(f"six kills in {time.monotonic() - started:.1f} s; bare stretches (ms): "
              + ", ".join(f"{f * 1000:.0f}" for f in figures))

        # Still covered after the sixth: by the engine's own lock, and the watchdog lives on.
        time.sleep(2)
        self.assertTrue(self.all_covered(sampler))
        self.assertIsNone(app.process.poll())
        self.assertEqual(app.stderr_text().count("starting it again"), 6, app.stderr_text())

    def test_a_stopped_program_is_continued_and_holds_its_lock(self):
        app, sampler = self.locked_program()
        child = app.program_pid()
        os.kill(child, signal.SIGSTOP)
        stopped = time.monotonic()
        self.assertTrue(wait_for(lambda: "stopped by signal 19; continuing it" in app.stderr_text(), 10),
                        app.stderr_text())
        self.assertTrue(wait_for(lambda: process_state(child) != "T", 5), process_state(child))
        print(f"SIGSTOP: continued, state {process_state(child)!r}, "
              f"{(time.monotonic() - stopped) * 1000:.0f} ms until the watchdog's line was read")

        # Another client unmaps the lock windows: the running program puts them back.
        ids = [i for i in subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^com.velmora.app$"],
                                         capture_output=True, text=True, env=x_env()).stdout.split()
               if "Override Redirect State: yes" in subprocess.run(
                   ["xwininfo", "-id", i], capture_output=True, text=True, env=x_env()).stdout]
        self.assertEqual(len(ids), 2, ids)
        attacked = time.monotonic()
        for window in ids:
            subprocess.run(["xdotool", "windowunmap", window], env=x_env(), capture_output=True)
        self.assertTrue(wait_for(lambda: self.all_covered(sampler), 5, 0.01))
        time.sleep(1)
        print(f"unmapped after SIGSTOP: longest bare stretch {sampler.longest_gap(attacked) * 1000:.0f} ms")
        self.assertTrue(self.all_covered(sampler))
        self.assertEqual(app.program_pid(), child)
        self.assertEqual(lock_labels(app), ["lock-0", "lock-1"])


class LeftoverLockTest(unittest.TestCase):
    def test_a_lock_the_next_run_does_not_take_up_again_is_uncovered(self):
        # No prayer runs: the lock is a test lock, which the next run's engine does not engage again.
        data_home = write_store({"prayers": [], "autostart": False})
        self.addCleanup(shutil.rmtree, data_home, True)
        with Program(env={"XDG_DATA_HOME": data_home, "TZ": "UTC"}) as app:
            app.wait_for_window("main")
            sampler = CoverSampler(app.monitors())
            self.addCleanup(sampler.stop)
            keys = list(sampler.monitors)
            now = app.eval("return Date.now()")
            app.invoke("lock_engage", {"payload": json.dumps({
                "kind": "prayer", "prayerName": "পরীক্ষা", "startsAt": now, "endsAt": now + 600000,
                "verseRotateSec": 18, "emergencyHoldMs": 10000})})
            self.assertTrue(wait_for(lambda: all(sampler.covered_now(k) for k in keys), 30), "the lock never covered")
            child = app.program_pid()
            os.kill(child, signal.SIGKILL)
            log = os.path.join(data_home, IDENTIFIER, "logs", "velmora.log")

            def logged(needle):
                try:
                    with open(log, encoding="utf-8") as f:
                        return needle in f.read()
                except FileNotFoundError:
                    return False

            self.assertTrue(wait_for(lambda: logged("lock cover: 2 monitor(s) covered"), 30), app.stderr_text()[-2000:])
            # The new run's engine finds nothing to lock: the cover, which has no way out, ends.
            self.assertTrue(wait_for(lambda: logged("the earlier lock is not taken up again"), 60), app.stderr_text()[-2000:])
            self.assertTrue(wait_for(lambda: not any(sampler.covered_now(k) for k in keys), 10), "still covered")
            self.assertNotEqual(app.program_pid(), child)
            self.assertFalse(app.invoke("lock_is_active"))


class ReplacedProgramFileTest(unittest.TestCase):
    def test_a_replaced_program_file_runs_once_no_lock_is_up(self):
        # Installed with its watchdog's own program file, as the package does, and alone (a
        # copied program watches from its own file).
        for with_watchdog in (True, False):
            with self.subTest(with_watchdog=with_watchdog):
                self.replaced_program_file_runs_once_no_lock_is_up(with_watchdog)

    def replaced_program_file_runs_once_no_lock_is_up(self, with_watchdog):
        folder = os.path.join(artifact_path("replaced-program"), f"{os.getpid()}-{with_watchdog}")
        os.makedirs(folder, exist_ok=True)
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "tarvelin")
        watchdog = os.path.join(folder, "tarvelin-watchdog")
        files = {program: binary()}
        if with_watchdog:
            files[watchdog] = os.path.join(os.path.dirname(binary()), "tarvelin-watchdog")
        for path, source in files.items():
            shutil.copy2(source, path)

        def replace():
            for path, source in files.items():
                fresh = path + ".new"
                shutil.copy2(source, fresh)
                os.rename(fresh, path)  # as a package install puts a new file in place

        def exe(pid):
            return os.readlink(f"/proc/{pid}/exe")

        with Program(command=[program]) as app:
            app.wait_for_window("main")
            first = app.program_pid()
            # The watch runs from the watchdog's own file where there is one, under the
            # program's name.
            self.assertEqual(exe(app.process.pid), watchdog if with_watchdog else program)
            with open(f"/proc/{app.process.pid}/comm") as f:
                self.assertEqual(f.read().strip(), "tarvelin")
            now = app.eval("return Date.now()")
            app.invoke("lock_engage", {"payload": json.dumps({
                "kind": "prayer", "prayerName": "পরীক্ষা", "startsAt": now, "endsAt": now + 600000,
                "verseRotateSec": 18, "emergencyHoldMs": 10000})})
            replace()
            self.assertTrue(wait_for(lambda: "program file was replaced" in app.stderr_text(), 10),
                            app.stderr_text())
            self.assertTrue(exe(first).endswith(" (deleted)"), exe(first))
            # A lock in progress is never cut short for it.
            time.sleep(3)
            self.assertEqual(app.program_pid(), first)
            self.assertTrue(app.invoke("lock_is_active"))

            app.invoke("lock_release")
            released = time.monotonic()
            self.assertTrue(wait_for(lambda: app.program_pid() != first, 15), "the old program runs on")
            second = app.program_pid()
            print(f"replaced program file started {time.monotonic() - released:.1f} s after the release")
            self.assertEqual(exe(second), program)
            self.assertIn("starting the replaced program file", app.stderr_text())
            self.assertIsNone(app.process.poll())
            # The watchdog took up its new file as well, in the same process.
            self.assertTrue(wait_for(lambda: exe(app.process.pid) == (watchdog if with_watchdog else program), 10),
                            exe(app.process.pid))


if __name__ == "__main__":
    main()
