"""The real program when the disk says no: a read-only log folder and a full disk.

Both need folders that refuse writes even to root, so they mount a tmpfs of their own (the
tests skip where mounting is not allowed).
"""
# ctest-timeout: 240

import errno
import json
import math
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import IDENTIFIER, Program, lock_labels, main, wait_for


def mount_tmpfs(path, *options):
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(("size=1m", *options)), "tmpfs", path],
                          capture_output=True, text=True)
    return done.returncode == 0


def unmount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


def can_mount():
    probe = tempfile.mkdtemp(prefix="tarvelin-mount-probe-")
    try:
        if not mount_tmpfs(probe):
            return False
        unmount(probe)
        return True
    finally:
        shutil.rmtree(probe, True)


MOUNTS = can_mount()


def store_text(settings):
    # Compact, unlike the program's own two-space saves: any save would change the bytes.
    return json.dumps({"settings": settings, "breakState": {"workedMs": 0, "postpones": 0, "lastBreakAt": 0}},
                      ensure_ascii=False, separators=(",", ":"))


@unittest.skipUnless(MOUNTS, "mounting a tmpfs is not allowed here")
class DiskFaultTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarvelin-disk-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_a_read_only_log_folder_logs_to_standard_output_and_the_prayer_still_locks(self):
        folder = os.path.join(self.home, IDENTIFIER)
        logs = os.path.join(folder, "logs")
        os.makedirs(logs)
        self.assertTrue(mount_tmpfs(logs, "ro"))
        self.addCleanup(unmount, logs)

        now = time.time()
        start = math.ceil(now / 60) * 60
        if start - now < 12:  # room for the program to start and load its page first
            start += 60
        at = time.gmtime(start)
        prayer = {"id": "soon", "name": "যোহর", "time": f"{at.tm_hour:02d}:{at.tm_min:02d}", "duration": 1,
                  "enabled": True, "days": []}
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
            f.write(store_text({"prayers": [prayer], "autostart": False}))

        with Program(env={"XDG_DATA_HOME": self.home, "TZ": "UTC"}) as app:
            app.wait_for_window("main")
            warning = "[tarvelin::shell][WARN] cannot open the log files in " + logs
            out = app.stdout_text()
            self.assertEqual(out.count(warning), 2, out[-2000:])
            self.assertIn("logging to standard output only", out)

            locked = wait_for(lambda: lock_labels(app) == ["lock-0", "lock-1"], start - time.time() + 15, 0.1)
            print(f"locked {time.time() - start:+.2f} s from the prayer's start")
            self.assertTrue(locked, lock_labels(app))
            self.assertTrue(wait_for(lambda: "lock_engage: 2 lock window(s) up" in app.stdout_text(), 5))
            self.assertEqual(os.listdir(logs), [])

    def test_a_full_disk_keeps_the_store_whole_and_the_settings_window_says_so(self):
        self.assertTrue(mount_tmpfs(self.home))
        self.addCleanup(unmount, self.home)
        folder = os.path.join(self.home, IDENTIFIER)
        os.makedirs(folder)
        store = os.path.join(folder, "settings.json")
        prayer = {"id": "idle", "name": "idle", "time": "03:00", "duration": 1, "enabled": False, "days": []}
        original = store_text({"prayers": [prayer], "autostart": False, "warnBeforeMin": 7}).encode()
        with open(store, "wb") as f:
            f.write(original)

        with Program(env={"XDG_DATA_HOME": self.home}) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            # Fill what is left of the disk.
            filler = os.open(os.path.join(self.home, "filler"), os.O_WRONLY | os.O_CREAT)
            try:
                while True:
                    os.write(filler, b"\0" * 4096)
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
            try:
                while True:  # the last few bytes of a block
                    os.write(filler, b"\0")
            except OSError:
                pass
            os.close(filler)

            app.eval(
                "[...document.querySelectorAll('.topbar [role=button]')]"
                "  .find((b) => b.textContent.includes('সংরক্ষণ')).click(); return true;"
            )
            fault = app.wait_until("return document.querySelector('.fault')?.textContent", timeout=10)
            print(f"banner: {fault}")
            self.assertIn("সেটিংস সংরক্ষণ হয়নি", fault)
            self.assertIn("No space left on device (os error 28)", fault)
            self.assertFalse(app.eval(
                "return [...document.querySelectorAll('.topbar [role=button]')]"
                "  .some((b) => b.textContent.includes('সংরক্ষিত'))"
            ))
            with open(store, "rb") as f:
                self.assertEqual(f.read(), original)
            self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")], [])
            # The settings screen still shows what it had.
            self.assertEqual(app.eval("return document.querySelector('#warn').value"), "7")


if __name__ == "__main__":
    main()
