"""A lock lasts its time in elapsed time: the wall clock set back 30 minutes during a prayer
lock neither releases it nor lengthens it, and the lock screen counts to its real end.

The program's page processes, where the schedule engine and the lock screens run, get
their wall clock from libfaketime with a time file that the test rewrites: it moves for all
of them at once, while the monotonic clock (which libfaketime is told to leave alone) keeps
running. The back end keeps the real clock: libfaketime's timed waits upset its test
control socket. The store holds one prayer of two minutes
at the next minute, in UTC.
"""
# ctest-timeout: 420

import glob
import math
import os
import shutil
import tempfile
import time
import unittest

from harness import Program, artifact_path, lock_labels, main, screenshot, wait_for, write_store

# Debian's libfaketime, in the machine's multiarch folder.
LIBFAKETIME = next(iter(sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))), "")
LOCKS = ["lock-0", "lock-1"]
PRAYER = "আসর"
DURATION_S = 120
SET_BACK_S = 30 * 60
# The step runs once a second and a release takes a moment: slack, not a target.
SLACK_S = 8
BENGALI_DIGITS = str.maketrans("০১২৩৪৫৬৭৮৯", "0123456789")


class ClockSetBackTest(unittest.TestCase):
    def setUp(self):
        if not LIBFAKETIME:
            self.fail("libfaketimeMT.so.1 is missing (Debian package libfaketime; tools/setup-deps)")
        self.folder = tempfile.mkdtemp(prefix="tarvelin-faketime-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.time_file = os.path.join(self.folder, "faketime")
        self.set_clock("+0")

    def set_clock(self, offset):
        with open(self.time_file + ".new", "w") as f:
            f.write(offset + "\n")
        os.replace(self.time_file + ".new", self.time_file)

    def countdown_s(self, app, label):
        text = app.eval("return document.querySelector('.lock .lk-count')?.textContent ?? ''", label=label)
        minutes, seconds = (int(p.translate(BENGALI_DIGITS)) for p in text.split(":"))
        return text, minutes * 60 + seconds

    def test_a_clock_set_back_during_a_prayer_lock_leaves_it_to_its_real_end(self):
        now = time.time()
        start = math.ceil(now / 60) * 60
        if start - now < 20:  # room for the program to start and load its page first
            start += 60
        hm = time.gmtime(start)
        prayer = {"id": "soon", "name": PRAYER, "time": f"{hm.tm_hour:02d}:{hm.tm_min:02d}",
                  "duration": DURATION_S // 60, "enabled": True, "days": []}
        data_home = write_store({"prayers": [prayer], "autostart": False, "breakRule": {"enabled": False}})
        self.addCleanup(shutil.rmtree, data_home, True)
        env = {"XDG_DATA_HOME": data_home, "TZ": "UTC", "LD_PRELOAD": LIBFAKETIME,
               "FAKETIME_TIMESTAMP_FILE": self.time_file, "FAKETIME_CACHE_DURATION": "1",
               "FAKETIME_DONT_FAKE_MONOTONIC": "1", "FAKETIME_ONLY_CMDS": "WebKitWebProcess"}
        with Program(env=env) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            self.assertLess(time.time(), start, "the page took too long to load for this minute")
            self.assertTrue(wait_for(lambda: lock_labels(app) == LOCKS, start - time.time() + SLACK_S), app.windows())
            print(f"locked {time.time() - start:+.2f} s from the prayer's minute")
            for label in LOCKS:
                app.wait_for_window(label)
                app.wait_until("return document.querySelector('.lock .lk-count') !== null", label=label, timeout=20)

            time.sleep(max(0.0, start + 20 - time.time()))
            self.set_clock(f"-{SET_BACK_S}")
            moved = wait_for(lambda: time.time() - app.eval("return Date.now()") / 1000 > SET_BACK_S - 60, 10)
            print(f"page clock now {time.time() - app.eval('return Date.now()') / 1000:.0f} s behind the real one")
            self.assertTrue(moved, "the page's wall clock did not move back")
            time.sleep(3)
            self.assertEqual(lock_labels(app), LOCKS, "the clock set back released the lock")
            for label in LOCKS:
                text, left = self.countdown_s(app, label)
                real_left = start + DURATION_S - time.time()
                print(f"{label}: countdown {text} with {real_left:.0f} s left in real time")
                self.assertLess(abs(left - real_left), SLACK_S, text)
            print(f"screenshot: {screenshot(artifact_path('lock-clock-set-back.png'))}")

            while time.time() < start + DURATION_S - SLACK_S:
                self.assertEqual(lock_labels(app), LOCKS, f"released {start + DURATION_S - time.time():.0f} s early")
                time.sleep(1.0)
            released = wait_for(lambda: lock_labels(app) == [], 2 * SLACK_S, 0.1)
            print(f"released {time.time() - (start + DURATION_S):+.2f} s from the lock's real end")
            self.assertTrue(released, "the lock outlived its real end")
            self.assertFalse(app.invoke("lock_is_active"))
            time.sleep(5)
            self.assertEqual(lock_labels(app), [], "locked again after its end")


if __name__ == "__main__":
    main()
