"""The program as installed: `cmake --install` of the build under test into a temporary prefix
gives a desktop entry and an AppStream record that pass their validators and the icon at each
of its sizes in the hicolor theme; the program started from that installed entry (by dex, as a
desktop would) shows its settings window, whose WM_CLASS is the entry's StartupWMClass.
"""
# ctest-timeout: 240

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness import MAIN_TITLE, Program, artifact_path, main, screenshot, wait_for, x_env

APP_ID = "com.velmora.app"
SIZES = (16, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def desktop_keys(path):
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                keys[key] = value
    return keys


class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tarvelin-prefix-")
        build = os.path.dirname(os.path.abspath(os.environ["TARVELIN_BINARY"]))
        subprocess.run(["cmake", "--install", build, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cls.share = os.path.join(cls.prefix, "share")
        cls.entry = os.path.join(cls.share, "applications", f"{APP_ID}.desktop")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_entry_record_and_icons_are_valid(self):
        valid = subprocess.run(["desktop-file-validate", self.entry], capture_output=True, text=True)
        self.assertEqual((valid.returncode, valid.stdout + valid.stderr), (0, ""))
        keys = desktop_keys(self.entry)
        self.assertEqual(keys["Name"], "Tarvelin")
        self.assertEqual(keys["Name[bn]"], "তারভেলিন")
        self.assertEqual(keys["Icon"], APP_ID)
        self.assertEqual(keys["StartupWMClass"], APP_ID)
        self.assertEqual(keys["Exec"], f'"{self.prefix}/bin/tarvelin"')

        metainfo = os.path.join(self.share, "metainfo", f"{APP_ID}.metainfo.xml")
        checked = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", "--no-color", metainfo],
                                 capture_output=True, text=True)
        # Nothing to report, not even a pedantic note (those leave the exit status at 0).
        self.assertEqual((checked.returncode, checked.stdout.strip()), (0, "✔ Validation was successful."),
                         checked.stdout + checked.stderr)

        icons = os.path.join(self.share, "icons", "hicolor")
        for size in SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_size(os.path.join(icons, f"{size}x{size}", "apps", f"{APP_ID}.png")), (size, size))
        self.assertEqual(png_size(os.path.join(icons, "128x128@2", "apps", f"{APP_ID}.png")), (256, 256))
        self.assertTrue(os.path.getsize(os.path.join(icons, "scalable", "apps", f"{APP_ID}.svg")) > 0)

    def test_program_started_from_the_installed_entry_shows_its_settings_window(self):
        data_dirs = f"{self.share}:/usr/share"
        with Program(command=["dex", self.entry], env={"XDG_DATA_DIRS": data_dirs}) as app:
            window = app.wait_for_x_window(MAIN_TITLE)
            app.wait_until("return document.getElementById('root')?.childElementCount > 0")
            log = wait_for(lambda: "startup: autostart=" in app.log_text("velmora") and app.log_text("velmora"), 30)
            self.assertIn("startup: autostart=false", log)
            # The installed program file runs, not the build's, watched by the installed watchdog.
            pids = subprocess.run(["pgrep", "-g", str(app.process.pid), "-x", "tarvelin"],
                                  capture_output=True, text=True).stdout.split()
            self.assertEqual({os.path.realpath(f"/proc/{pid}/exe") for pid in pids},
                             {os.path.join(self.prefix, "bin", "tarvelin"),
                              os.path.join(self.prefix, "libexec", "tarvelin", "tarvelin-watchdog")})

            props = subprocess.run(["xprop", "-id", str(window.id), "WM_CLASS", "_NET_WM_ICON"],
                                   capture_output=True, text=True, env=x_env()).stdout
            self.assertIn(f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', props)
            self.assertIn("_NET_WM_ICON(CARDINAL)", props)
            time.sleep(1)
            shot = screenshot(artifact_path("installed-entry.png"))
            print(f"screenshot: {shot}")


if __name__ == "__main__":
    main()
