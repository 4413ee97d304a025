"""Starting with the session on a Linux desktop: the settings page's switch writes and removes
the XDG autostart entry in the private XDG_CONFIG_HOME, and a real autostart runner (dex, as a
GNOME session runs it) starts the program from that entry, hidden, with "--autostart".
"""
# ctest-timeout: 300

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import MAIN_TITLE, Program, main, wait_for, x_windows

ENTRY = os.path.join(".config", "autostart", "com.velmora.app.desktop")
SWITCH = "document.getElementById('auto')"
BREAK_STATE = {"workedMs": 0, "postpones": 0, "lastBreakAt": 0}


def store(autostart):
    return {"settings.json": {"settings": {"autostart": autostart}, "breakState": BREAK_STATE}}


def program_command():
    return f'"{os.path.realpath(os.environ["TARVELIN_BINARY"])}" --autostart'


def entry_path(app):
    return os.path.join(app.home, ENTRY)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def wait_for_page(app):
    app.wait_for_window("main")
    app.wait_until(f"return {SWITCH} !== null")


def switch_state(app):
    return app.eval(f"return {SWITCH}.getAttribute('aria-pressed')")


def get_autostart(app):
    """The page's own call, as the settings screen makes it."""
    return app.eval("return await window.__TARVELIN__.invoke('autostart_get')")


def dex_env(app, config_dirs):
    # Only the private folders: the machine's own /etc/xdg/autostart stays out of the run.
    return dict(app.env, XDG_CONFIG_DIRS=config_dirs)


def dex_verbose(app, config_dirs):
    """What dex would start from the private folders (its dry run), as text."""
    out = subprocess.run(["dex", "--autostart", "--environment", "GNOME", "--dry-run", "--verbose"],
                         env=dex_env(app, config_dirs), capture_output=True, text=True, timeout=30)
    return out.stdout + out.stderr


class AutostartEntryTest(unittest.TestCase):
    def setUp(self):
        self.config_dirs = tempfile.mkdtemp(prefix="tarvelin-xdg-dirs-")
        self.addCleanup(shutil.rmtree, self.config_dirs, True)

    def test_switch_on_writes_an_entry_that_dex_starts_hidden(self):
        with Program(data_files=store(False)) as app:
            wait_for_page(app)
            # The loaded setting (off) is applied once: no entry.
            time.sleep(1)
            self.assertIsNone(read(entry_path(app)))
            self.assertEqual(switch_state(app), "false")

            app.eval(f"{SWITCH}.click(); return true")
            text = wait_for(lambda: read(entry_path(app)), 15)
            self.assertIsNotNone(text, "no autostart entry after the switch went on")
            self.assertIn(f"\nExec={program_command()}\n", text)
            self.assertNotIn("Hidden", text)
            valid = subprocess.run(["desktop-file-validate", entry_path(app)], capture_output=True, text=True)
            self.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)
            self.assertEqual(valid.stdout + valid.stderr, "")
            self.assertTrue(get_autostart(app))
            self.assertEqual(switch_state(app), "true")
            plan = dex_verbose(app, self.config_dirs)
            self.assertIn(f"Executing command: {os.path.realpath(os.environ['TARVELIN_BINARY'])} --autostart", plan)
            # The session's start finds the setting as the page saved it.
            store_file = os.path.join(app.data_dir, "settings.json")
            saved = wait_for(lambda: '"autostart":true' in (read(store_file) or "").replace(" ", "")
                             and read(store_file), 15)
            self.assertTrue(saved, "the switched-on setting was not saved")
            settings = {"settings.json": saved}

        # The session starts: dex runs the private autostart folder, as GNOME's session does.
        with Program(command=["dex", "--autostart", "--environment", "GNOME"],
                     env={"XDG_CONFIG_DIRS": self.config_dirs}, data_files=settings,
                     home_files={ENTRY: text}) as session:
            log = wait_for(lambda: "startup: autostart=" in session.log_text("velmora")
                           and session.log_text("velmora"), 30)
            self.assertIn("[velmora_lib][INFO] startup: autostart=true", log)
            session.wait_for_window("main")
            main = next(w for w in session.windows() if w["label"] == "main")
            self.assertFalse(main["visible"])
            self.assertEqual(x_windows(MAIN_TITLE), [])
            # The started program reads its own entry as on.
            self.assertTrue(session.invoke("autostart_get"))

    def test_switch_off_removes_the_entry_and_dex_starts_nothing(self):
        with Program(keep=True) as app:
            self.addCleanup(shutil.rmtree, app.work_dir, True)
            wait_for_page(app)
            # The default setting is on, and the page applies it once it has loaded.
            self.assertTrue(wait_for(lambda: read(entry_path(app)), 15))
            app.wait_until(f"return {SWITCH}.getAttribute('aria-pressed') === 'true'")

            app.eval(f"{SWITCH}.click(); return true")
            self.assertTrue(wait_for(lambda: read(entry_path(app)) is None, 15), "the entry stayed")
            self.assertFalse(get_autostart(app))
            self.assertEqual(switch_state(app), "false")
            self.assertNotIn("Executing", dex_verbose(app, self.config_dirs))

        log_before = app.log_text("velmora")
        ran = subprocess.run(["dex", "--autostart", "--environment", "GNOME", "--verbose"],
                             env=dex_env(app, self.config_dirs), capture_output=True, text=True, timeout=30)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertNotIn("Executing", ran.stdout + ran.stderr)
        time.sleep(3)
        self.assertEqual(app.log_text("velmora"), log_before)

    def test_entries_the_program_does_not_own_read_as_off(self):
        with Program() as app:
            wait_for_page(app)
            own = wait_for(lambda: read(entry_path(app)), 15)
            self.assertTrue(own)
            self.assertTrue(get_autostart(app))
            cases = {
                "the user switched it off (Hidden)": own + "Hidden=true\n",
                "switched off in GNOME's list": own.replace("X-GNOME-Autostart-enabled=true",
                                                            "X-GNOME-Autostart-enabled=false"),
                "another program path": own.replace(program_command(), '"/usr/bin/tarvelin" --autostart'),
            }
            for what, text in cases.items():
                with self.subTest(what):
                    with open(entry_path(app), "w", encoding="utf-8") as f:
                        f.write(text)
                    self.assertFalse(get_autostart(app))
            # dex honours the user's switch the same way: a hidden entry starts nothing.
            with open(entry_path(app), "w", encoding="utf-8") as f:
                f.write(own + "Hidden=true\n")
            self.assertNotIn("Executing", dex_verbose(app, self.config_dirs))

    def test_a_start_with_the_setting_on_restores_an_entry_the_user_hid(self):
        hidden = ("[Desktop Entry]\nType=Application\nName=Tarvelin\n"
                  f"Exec={program_command()}\nHidden=true\n")
        with Program(home_files={ENTRY: hidden}) as app:
            wait_for_page(app)
            text = wait_for(lambda: (read(entry_path(app)) or "Hidden").count("Hidden") == 0
                            and read(entry_path(app)), 15)
            self.assertTrue(text, "the hidden entry was not rewritten")
            self.assertTrue(get_autostart(app))
            self.assertEqual(switch_state(app), "true")


if __name__ == "__main__":
    main()
