"""The shell's services as the page in "main" uses them: the settings store across restarts,
page log lines in both log files, and the link opener with the system's handler."""
# ctest-timeout: 240

import json
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import IDENTIFIER, Program, ScriptError, main, window_labels

STORE = {"path": "settings.json"}
PROBE = {"n": 42, "text": "পরীক্ষা", "list": [1, 2.5, None], "nested": {"ok": True}}

# Loads one of the page's own lazily loaded binding modules, by the name the build gave it.
BINDING = """
  const main = document.querySelector('script[type="module"]').src;
  const text = await (await fetch(main)).text();
  const name = text.match(/%s-binding-[\\w-]+\\.js/)[0];
  const binding = await import(new URL(name, main).href);
"""


def wait_for_page(app, timeout=30):
    """The settings page has loaded and can reach the shell."""
    app.wait_for_window("main", timeout=timeout)
    app.wait_until("return location.protocol === 'tarvelin:' && !!window.__TARVELIN__", timeout=timeout)


def restart_from_the_page(app, timeout=40):
    """Asks for the page's restart and waits for the fresh run's page. The old run's page
    carries a mark, so an answer from it is never taken for the new one."""
    app.eval("window.__oldRun = true; return null;")
    try:
        app.invoke("process|restart", timeout=10)
    except (RuntimeError, OSError):
        pass  # the old run's page and control socket end without an answer
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # The control socket of each run is its own: connect afresh every try.
        if app._connection:
            app._reader.close()
            app._connection.close()
            app._connection = None
        try:
            if app.eval(
                "return !window.__oldRun && document.readyState === 'complete'"
                " && location.protocol === 'tarvelin:' && !!window.__TARVELIN__",
                timeout=5,
            ):
                return
        except (ScriptError, RuntimeError, OSError):
            pass
        time.sleep(0.2)
    raise TimeoutError("the restarted program's page never came up")


def open_files(pid):
    """Paths the process holds open; a descriptor closed while we look is skipped."""
    paths = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            paths.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except FileNotFoundError:
            pass
    return paths


class PageServicesTest(unittest.TestCase):
    def setUp(self):
        # One data folder for every run of a test, so a store or log outlives the program.
        self.data_home = tempfile.mkdtemp(prefix="tarvelin-data-")
        self.data_dir = os.path.join(self.data_home, IDENTIFIER)
        self.store_file = os.path.join(self.data_dir, "settings.json")
        # A stand-in for the system's URL handler that records each call. It reads its exit code
        # before it records the call, so a test that changes the code once it sees a call never
        # changes that call's answer.
        self.bin_dir = tempfile.mkdtemp(prefix="tarvelin-bin-")
        self.opener_calls = os.path.join(self.bin_dir, "calls")
        self.opener_exit = os.path.join(self.bin_dir, "exit-code")
        script = os.path.join(self.bin_dir, "xdg-open")
        with open(script, "w") as f:
            f.write(
                "#!/bin/sh\n"
                f"code=$(cat '{self.opener_exit}' 2>/dev/null || echo 0)\n"
                f"printf '%s\\n' \"$@\" >> '{self.opener_calls}'\n"
                'exit "$code"\n'
            )
        os.chmod(script, 0o755)
        self.env = {
            "XDG_DATA_HOME": self.data_home,
            "PATH": self.bin_dir + os.pathsep + os.environ.get("PATH", ""),
        }

    def tearDown(self):
        shutil.rmtree(self.data_home, ignore_errors=True)
        shutil.rmtree(self.bin_dir, ignore_errors=True)

    def log(self, stem):
        try:
            with open(os.path.join(self.data_dir, "logs", stem + ".log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines_with(self, stem, needle):
        return [line for line in self.log(stem).splitlines() if needle in line]

    def wait_for_lines(self, needle, count=1, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(len(self.lines_with(stem, needle)) >= count for stem in ("velmora", "Tarvelin")):
                time.sleep(0.5)  # a second, unwanted line would arrive with the first
                return
            time.sleep(0.1)
        self.fail(f"{needle!r} not in both log files: {self.log('velmora')[-1500:]}")

    def opened(self):
        try:
            with open(self.opener_calls, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_a_saved_key_reads_back_after_a_restart_and_a_new_start(self):
        with Program(env=self.env) as app:
            wait_for_page(app)
            app.invoke("store|load", STORE)
            app.invoke("store|set", {**STORE, "key": "probe", "value": PROBE})
            app.invoke("store|save", STORE)
            with open(self.store_file, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(json.loads(text)["probe"], PROBE)
            self.assertTrue(text.startswith('{\n  "'), text[:40])
            self.assertEqual([n for n in os.listdir(self.data_dir) if n.endswith(".tmp")], [])

            # The page's restart: the same process runs the program afresh.
            pid = app.program_pid()
            restart_from_the_page(app)
            deadline = time.monotonic() + 20
            while len(self.lines_with("velmora", "startup: autostart=")) < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(len(self.lines_with("velmora", "startup: autostart=")), 2)
            self.assertIsNone(app.process.poll())
            self.assertEqual(app.program_pid(), pid)
            # The fresh run opened its log files anew and kept none of the old run's.
            open_logs = open_files(pid)
            self.assertEqual(sorted(os.path.basename(p) for p in open_logs if p.endswith(".log")),
                             ["Tarvelin.log", "velmora.log"])
            self.assertEqual(window_labels(app), ["main"])
            app.invoke("store|load", STORE)
            self.assertEqual(app.invoke("store|get", {**STORE, "key": "probe"}), PROBE)
            # The fresh run holds the single-instance claim: a further launch hands over.
            self.assertEqual(app.launch().returncode, 0)
            self.assertEqual(window_labels(app), ["main"])

        with Program(env=self.env) as app:
            wait_for_page(app)
            app.invoke("store|load", STORE)
            self.assertEqual(app.invoke("store|get", {**STORE, "key": "probe"}), PROBE)
            self.assertIsNone(app.invoke("store|get", {**STORE, "key": "absent"}))

    def test_a_corrupt_store_fails_to_open_and_is_left_as_it_was(self):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.store_file, "wb") as f:
            f.write(b'{"settings": {"prayers": [')
        with Program(env=self.env) as app:
            wait_for_page(app)
            with self.assertRaises(ScriptError) as failure:
                app.invoke("store|load", STORE)
            self.assertIn("settings.json", str(failure.exception))
            with self.assertRaises(ScriptError):
                app.invoke("store|save", STORE)
            # The settings screen shows the open failure instead of the page's defaults silently.
            app.wait_until("return document.body.innerText.includes('সেটিংস পড়া যায়নি')")
        with open(self.store_file, "rb") as f:
            self.assertEqual(f.read(), b'{"settings": {"prayers": [')

    def test_page_log_lines_reach_both_log_files(self):
        with Program(env=self.env) as app:
            wait_for_page(app)
            app.invoke("log|log", {"level": "info", "message": "probe: পাতার লগ"})
            app.eval(BINDING % "log" + "await binding.error('probe: via the log binding');")
            self.wait_for_lines("probe: via the log binding")
            for stem in ("velmora", "Tarvelin"):
                info = self.lines_with(stem, "probe: পাতার লগ")
                self.assertEqual(len(info), 1, stem)
                self.assertRegex(
                    info[0], r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview\]\[INFO\] probe: পাতার লগ$"
                )
                error = self.lines_with(stem, "probe: via the log binding")
                self.assertEqual(len(error), 1, stem)
                self.assertIn("[webview][ERROR] probe: via the log binding", error[0])
            stdout = [l for l in app.stdout_text().splitlines() if "probe: পাতার লগ" in l]
            self.assertEqual(len(stdout), 2)

    def test_the_page_shows_and_focuses_its_own_window_and_is_refused_the_rest(self):
        with Program(env=self.env) as app:
            wait_for_page(app)
            self.assertEqual(app.invoke("app|version"), "0.2.6")

            app.window_action("main", "hide")
            app.wait_until("return document.visibilityState === 'hidden'")
            self.assertEqual([w["visible"] for w in app.windows()], [False])
            app.invoke("window|show")
            app.invoke("window|set_focus")
            deadline = time.monotonic() + 10
            while not app.windows()[0]["visible"] and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(app.windows()[0]["visible"])

            for operation in ("process|exit", "window|destroy", "window|set_size", "opener|open_path"):
                with self.assertRaises(ScriptError) as refused:
                    app.invoke(operation, {"path": "/etc/passwd"})
                self.assertIn(operation, str(refused.exception))
            self.assertIsNone(app.process.poll())
            self.assertEqual(window_labels(app), ["main"])

    def click_product(self, app, name):
        app.wait_until(f"return document.body.innerText.includes({json.dumps(name)})")
        app.eval(
            "const text = [...document.querySelectorAll('[role=button]')]"
            f".find((el) => el.textContent.includes({json.dumps(name)}));"
            "text.click();"
        )

    def test_links_open_with_the_system_handler_and_failures_are_logged(self):
        with Program(env=self.env) as app:
            wait_for_page(app)

            # A link the system's handler takes: one call, the URL as its one argument.
            self.click_product(app, "Ostrel Ledger")
            deadline = time.monotonic() + 10
            while not self.opened() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(len(self.opened()), 1)
            self.assertRegex(self.opened()[0], r"^https://[^/]+/ledger/$")

            # A handler that refuses: the page writes one line naming the URL.
            with open(self.opener_exit, "w") as f:
                f.write("3")
            self.click_product(app, "Ostrel Route")
            self.wait_for_lines("openUrl failed for ")
            for stem in ("velmora", "Tarvelin"):
                failed = self.lines_with(stem, "openUrl failed for ")
                self.assertEqual(len(failed), 1, stem)
                self.assertRegex(
                    failed[0],
                    r"\[webview\]\[ERROR\] openUrl failed for https://[^/]+/route/: "
                    r"xdg-open found no program to open the URL with$",
                )

            # A file URL is outside the opener's scope: refused, and no handler runs.
            os.remove(self.opener_calls)
            refusal = app.eval(
                BINDING % "opener"
                + "try { await binding.openUrl('file:///etc/passwd'); return null; }"
                + " catch (e) { return String(e instanceof Error ? e.message : e); }"
            )
            self.assertIsNotNone(refusal)
            self.assertIn("file:///etc/passwd", refusal)
            time.sleep(1)
            self.assertEqual(self.opened(), [])
            self.assertEqual(window_labels(app), ["main"])


if __name__ == "__main__":
    main()
