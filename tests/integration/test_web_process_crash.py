"""A page whose web process dies is loaded again, so no window is left empty."""
# ctest-timeout: 120

import os
import signal
import subprocess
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


if __name__ == "__main__":
    main()
