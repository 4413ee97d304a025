"""A page whose web process dies is loaded again, so no window is left empty."""
# ctest-timeout: 120

import json
import os
import signal
import subprocess
import time
import unittest

from harness import MAIN_TITLE, Program, main


def web_processes(parent):
    out = subprocess.run(["pgrep", "-P", str(parent), "-f", "WebKitWebProcess"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


class WebProcessCrashTest(unittest.TestCase):
    def test_page_is_reloaded_after_its_web_process_dies(self):
        with Program() as app:
            app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")
            app.eval("window.__before_crash = true")
            processes = web_processes(app.program_pid())
            self.assertEqual(len(processes), 1, processes)

            os.kill(processes[0], signal.SIGKILL)

            app.wait_until(
                "return window.__before_crash === undefined && document.readyState === 'complete'"
                " && document.getElementById('root').childElementCount > 0"
            )
            self.assertEqual(app.eval("return window.__TARVELIN__.label"), "main")
            app.wait_for_log("velmora", "web process of window main crashed; reloading its page")

    def test_lock_pages_share_one_web_process_and_both_come_back_after_it_dies(self):
        with Program() as app:
            app.wait_for_window("main")
            app.eval("window.__main_mark = true")
            main_process = web_processes(app.program_pid())
            self.assertEqual(len(main_process), 1, main_process)

            now = int(time.time() * 1000)
            payload = {"kind": "prayer", "prayerName": "যোহর", "startsAt": now, "endsAt": now + 600000}
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(payload)}), 2)
            labels = ("lock-0", "lock-1")
            for label in labels:
                app.wait_for_window(label)
                app.wait_until("return document.querySelector('.lock .lk-count') !== null", label=label)
                app.eval("window.__before_crash = true", label=label)
            lock_processes = [p for p in web_processes(app.program_pid()) if p not in main_process]
            self.assertEqual(len(lock_processes), 1, lock_processes)
            # An engage while engaged only replaces the payload; the pages keep what they show.
            later = dict(payload, prayerName="আসর")
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(later)}), 2)

            os.kill(lock_processes[0], signal.SIGKILL)

            for label in labels:
                # The page comes back opened with the first payload and shows the one stored
                # since, read again through lock_payload.
                app.wait_until(
                    "return window.__before_crash === undefined"
                    " && document.querySelector('.lock .lk-pill')?.textContent === 'আসর-এর সময়'",
                    label=label,
                )
                self.assertEqual(json.loads(app.eval("return window.__TARVELIN__.initial", label=label)), payload)
                self.assertEqual(app.eval("return window.__TARVELIN__.label", label=label), label)
                app.wait_for_log("velmora", f"web process of window {label} crashed; reloading its page")
            self.assertTrue(app.eval("return window.__main_mark === true"))
            self.assertEqual(sorted(w["label"] for w in app.windows() if w["label"].startswith("lock-")),
                             list(labels))
            app.invoke("lock_release", {})


if __name__ == "__main__":
    main()
