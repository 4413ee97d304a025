"""A page whose web process dies is loaded again, so no window is left empty; the lock pages
share one web process, the one kept ready while the settings window is shown."""
# ctest-timeout: 150

import json
import os
import signal
import subprocess
import time
import unittest

from harness import MAIN_TITLE, Program, main, wait_for


def web_processes(parent):
    """The program's web processes, the oldest first: the settings page's starts first."""
    out = subprocess.run(["pgrep", "-P", str(parent), "-f", "WebKitWebProcess"], capture_output=True, text=True)

    def started(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return int(f.read().rsplit(")", 1)[1].split()[19])
        except (OSError, IndexError, ValueError):
            return 0

    return sorted((int(p) for p in out.stdout.split()), key=started)


def wait_for_processes(app, count):
    """The program's web processes once there are `count` of them."""
    found = []

    def counted():
        found[:] = web_processes(app.program_pid())
        return len(found) == count

    if not wait_for(counted, 30):
        raise AssertionError(f"expected {count} web processes, found {found}")
    return list(found)


class WebProcessCrashTest(unittest.TestCase):
    def test_page_is_reloaded_after_its_web_process_dies(self):
        with Program() as app:
            app.wait_for_x_window(MAIN_TITLE)
            app.wait_for_window("main")
            app.eval("window.__before_crash = true")
            # The settings page's own, and the one kept ready while it is shown.
            main_process, _ready = wait_for_processes(app, 2)

            os.kill(main_process, signal.SIGKILL)

            app.wait_until(
                "return window.__before_crash === undefined && document.readyState === 'complete'"
                " && document.getElementById('root').childElementCount > 0"
            )
            self.assertEqual(app.eval("return window.__TARVELIN__.label"), "main")
            app.wait_for_log("velmora", "web process of window main crashed; reloading its page")

    def test_lock_pages_take_the_web_process_kept_ready_and_both_come_back_after_it_dies(self):
        with Program() as app:
            app.wait_for_window("main")
            app.eval("window.__main_mark = true")
            main_process, ready = wait_for_processes(app, 2)
            labels = ("lock-0", "lock-1")
            # The lock windows kept ready beside the settings window, loaded and hidden.
            for label in labels:
                app.wait_for_window(label)
                app.wait_until("return document.visibilityState === 'hidden'"
                               " && document.querySelector('.lock') !== null", label=label)

            now = int(time.time() * 1000)
            payload = {"kind": "prayer", "prayerName": "যোহর", "startsAt": now, "endsAt": now + 600000}
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(payload)}), 2)
            for label in labels:
                app.wait_until("return document.querySelector('.lock .lk-pill')?.textContent === 'যোহর-এর সময়'",
                               label=label)
                app.eval("window.__before_crash = true", label=label)
            # No process was started for the lock: both pages run in the one kept ready.
            self.assertEqual(web_processes(app.program_pid()), [main_process, ready])
            # An engage while engaged only replaces the payload; the pages keep what they show.
            later = dict(payload, prayerName="আসর")
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(later)}), 2)

            os.kill(ready, signal.SIGKILL)

            for label in labels:
                # The page comes back opened as it was, without a payload of its own, and shows
                # the one stored since, read through lock_payload.
                app.wait_until(
                    "return window.__before_crash === undefined"
                    " && document.querySelector('.lock .lk-pill')?.textContent === 'আসর-এর সময়'",
                    label=label,
                )
                self.assertEqual(app.eval("return window.__TARVELIN__.initial", label=label), "")
                self.assertEqual(app.eval("return window.__TARVELIN__.label", label=label), label)
                app.wait_for_log("velmora", f"web process of window {label} crashed; reloading its page")
            self.assertTrue(app.eval("return window.__main_mark === true"))
            self.assertEqual(sorted(w["label"] for w in app.windows() if w["label"].startswith("lock-")),
                             list(labels))
            reloaded = [p for p in web_processes(app.program_pid()) if p != main_process]
            app.invoke("lock_release", {})

            # Once the lock's windows are gone, a fresh process is kept ready in its place,
            # with fresh lock windows in it.
            # The old processes take a moment to end after their pages.
            again = []

            def fresh():
                again[:] = web_processes(app.program_pid())
                return len(again) == 2 and again[1] not in [ready, *reloaded]

            self.assertTrue(wait_for(fresh, 30), again)
            for label in labels:
                app.wait_for_window(label)
            self.assertEqual(again[0], main_process)
            # Hidden, the settings window keeps none.
            app.window_action("main", "hide")
            self.assertEqual(wait_for_processes(app, 1), [main_process])
            self.assertFalse([w for w in app.windows() if w["label"].startswith("lock-")])
            app.window_action("main", "show")
            self.assertEqual(len(wait_for_processes(app, 2)), 2)

    def test_a_hidden_settings_window_keeps_no_process_ready(self):
        with Program(args=["--autostart"]) as app:
            app.wait_for_window("main")
            main_process = wait_for_processes(app, 1)
            now = int(time.time() * 1000)
            payload = {"kind": "break", "startsAt": now, "endsAt": now + 600000}
            self.assertEqual(app.invoke("lock_engage", {"payload": json.dumps(payload)}), 2)
            for label in ("lock-0", "lock-1"):
                app.wait_for_window(label)
            # The lock pages start a process of their own, one for both.
            processes = wait_for_processes(app, 2)
            self.assertEqual(processes[0], main_process[0])
            app.invoke("lock_release", {})
            self.assertEqual(wait_for_processes(app, 1), main_process)


if __name__ == "__main__":
    main()
