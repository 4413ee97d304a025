"""A signed update in the real program built from source (which no package manager installed):
the card finds the local test server's update, the dialog offers it, "এখনই আপডেট করুন"
downloads it with progress and, once it verifies, keeps it and names it in the card while the
program runs on. A tampered package, a package signed for an older version offered as a newer
one, a body that trickles in at one byte a second and a cancelled download all install nothing,
leave no file and say why. A build with the placeholder host checks nothing.

The update host, key and trusted certificate are build settings, so this test builds a
variant of the program of its own (in "update-it" beside the program under test), with a
key pair, a certificate and a port made once for that folder; later runs reuse them, so
only the first one builds from scratch.
"""
# ctest-timeout: 1200

import json
import os
import shutil
import subprocess
import time
import unittest

import harness
from harness import Program, artifact_path, main, screenshot, wait_for
from update_host import Server, UpdateHost

TOOLS = ("minisign", "openssl", "cmake", "ninja")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Variant:
    """The program built to trust the test server and its key."""

    def __init__(self):
        self.folder = os.path.join(os.path.dirname(os.path.abspath(harness.binary())), "update-it")
        self.build = os.path.join(self.folder, "build")
        self.host = UpdateHost(self.folder)
        self.port = self.host.port
        run("cmake", "-S", harness.SOURCE_DIR, "-B", self.build, "-G", "Ninja",
            "-DTARVELIN_TEST_HOOKS=ON", "-DTARVELIN_BUILD_TESTS=OFF", *self.host.build_settings())
        started = time.monotonic()
        run("cmake", "--build", self.build, "--target", "tarvelin")
        print(f"variant build: {time.monotonic() - started:.1f} s", flush=True)
        self.binary = os.path.join(self.build, "tarvelin")


def show_card(app):
    """Scrolls the settings window to the update card, for a picture of it."""
    app.eval("document.querySelector('.upd').scrollIntoView({block: 'center'}); return true;")


def click(app, label):
    app.eval(f"""
        [...document.querySelectorAll('[role=button]')]
            .find((b) => b.textContent.includes({json.dumps(label)})).click();
        return true;""")


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs " + ", ".join(TOOLS))
class UpdateInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.placeholder_binary = harness.binary()
        cls.variant = Variant()
        os.environ["TARVELIN_BINARY"] = cls.variant.binary

    @classmethod
    def tearDownClass(cls):
        os.environ["TARVELIN_BINARY"] = cls.placeholder_binary

    def setUp(self):
        self.root = os.path.join(self.variant.folder, "www")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "tarvelin"))
        self.server = Server(self.variant.host, self.root, lifetime=300)
        self.addCleanup(self.server.close)

    def publish(self, package, offered="0.3.0", signed_as="0.3.0", route="slow"):
        file = os.path.join(self.root, "tarvelin-0.3.0.deb")
        with open(file, "wb") as f:
            f.write(package)
        manifest = self.variant.host.manifest(file, offered, signed_as, route,
                                              notes="নতুন সংস্করণে যা আছে\nআরও উন্নতি",
                                              pub_date="2026-12-01T00:00:00Z")
        with open(os.path.join(self.root, "tarvelin", "latest.json"), "w") as f:
            json.dump(manifest, f)
        return file

    def downloads(self, app):
        folder = os.path.join(app.home, ".cache", "com.velmora.app", "updates")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def install_and_wait_for_failure(self, app):
        app.wait_for_window("main", timeout=120)
        app.wait_until("return !!document.querySelector('[role=dialog]')", timeout=40)
        click(app, "এখনই আপডেট করুন")
        app.wait_until("return !!document.querySelector('.uhint.danger')", timeout=60)
        return (app.eval("return document.querySelector('.uhint.danger').textContent").strip(),
                app.eval("return document.querySelector('.uhint.danger').title"))

    def test_page_links_to_the_configured_maker_host(self):
        # One build setting names the maker's host for the updater and for the page's links.
        dist = os.path.join(self.variant.build, "web-dist")
        scripts = ""
        for folder, _, files in os.walk(dist):
            for name in files:
                if name.endswith(".js"):
                    with open(os.path.join(folder, name), encoding="utf-8") as f:
                        scripts += f.read()
        self.assertIn(f"127.0.0.1:{self.variant.port}", scripts)
        self.assertNotIn("updates.tarvelin.example", scripts)

    def test_a_build_from_source_keeps_the_verified_package_and_runs_on(self):
        package = b"!<arch>\n" + b"#" * 400_000
        self.publish(package)
        with Program() as app:
            app.wait_for_window("main", timeout=120)
            # The automatic check 6 s after the card shows finds it and opens the dialog.
            app.wait_until("return !!document.querySelector('[role=dialog]')", timeout=40)
            self.assertEqual(
                app.eval("return document.querySelector('.utitle b').textContent"), "নতুন সংস্করণ ০.৩.০")
            self.assertEqual(
                app.eval("return document.querySelector('.unotes').textContent"),
                "নতুন সংস্করণে যা আছে\nআরও উন্নতি")
            app.wait_for_log("velmora", "update available: 0.3.0")
            main_window = [w for w in app.windows() if w["label"] == "main"][0]
            self.assertTrue(main_window["visible"])
            print("screenshot:", screenshot(artifact_path("update-dialog.png")))

            click(app, "এখনই আপডেট করুন")
            try:
                app.wait_until(
                    "const t = document.querySelector('.uptext');"
                    "return t && /নামছে… [০-৯]+%/.test(t.textContent) && !t.textContent.endsWith(' ০%');",
                    timeout=20)
                print("screenshot:", screenshot(artifact_path("update-progress.png")))
            except Exception as e:  # the download may outrun the poll; the end below still counts
                print(f"progress not caught: {e}")
            app.wait_until("return !!document.querySelector('.upath')", timeout=60)
            kept = app.eval("return document.querySelector('.upath').textContent")
            self.assertEqual(kept, os.path.join(app.home, ".cache", "com.velmora.app", "updates",
                                                "tarvelin_0.3.0.deb"))
            with open(kept, "rb") as f:
                self.assertEqual(f.read(), package)
            self.assertEqual(self.downloads(app), ["tarvelin_0.3.0.deb"])
            show_card(app)
            print("screenshot:", screenshot(artifact_path("update-offered.png")))
            app.wait_for_log("velmora", "update: verified package kept at " + kept)
            self.assertIsNone(app.process.poll())

    def test_refused_downloads_install_nothing_leave_nothing_and_say_why(self):
        cases = [
            ("tampered", "আপডেটের স্বাক্ষর মেলেনি — কিছুই বসানো হয়নি।",
             "the update's signature does not match the downloaded file"),
            # A package the key signed for 0.2.0, offered as 9.9.9.
            ("rollback", "আপডেটের সংস্করণ মেলেনি — কিছুই বসানো হয়নি।",
             "the update is signed as version 0.2.0, not 9.9.9 as offered; nothing was installed"),
            ("trickle", "নামানো থেমে গেছে — সংযোগ খুব ধীর; পরে আবার চেষ্টা করুন।",
             "the transfer stalled: less than 1024 bytes a second for 3 s"),
        ]
        for case, line, cause in cases:
            with self.subTest(case):
                if case == "tampered":
                    file = self.publish(b"!<arch>\ngenuine\n")
                    with open(file, "ab") as f:
                        f.write(b"changed after signing\n")
                elif case == "rollback":
                    self.publish(b"!<arch>\nold\n", offered="9.9.9", signed_as="0.2.0")
                else:
                    self.publish(b"!<arch>\n" + b"t" * 200, route="trickle")
                # Limits a test can wait out: below 1 KiB/s for 3 s has stalled.
                with Program(env={"TARVELIN_TEST_UPDATE_LIMITS": "1024,3,600"}) as app:
                    shown, title = self.install_and_wait_for_failure(app)
                    print(f"{case}: {shown} | {title}")
                    if case == "trickle":
                        show_card(app)
                        print("screenshot:", screenshot(artifact_path("update-stalled.png")))
                    self.assertEqual(shown, line)
                    self.assertIn(cause, title)
                    self.assertEqual(app.eval("return document.querySelector('.udetail').textContent"), title)
                    self.assertEqual(self.downloads(app), [])
                    app.wait_for_log("velmora", "update install failed: ")
                    self.assertIsNone(app.process.poll())

    def test_a_cancelled_download_leaves_no_file_and_the_next_check_runs(self):
        self.publish(b"!<arch>\n" + b"c" * 200, route="trickle")
        with Program() as app:
            app.wait_for_window("main", timeout=120)
            app.wait_until("return !!document.querySelector('[role=dialog]')", timeout=40)
            click(app, "এখনই আপডেট করুন")
            app.wait_until("return !!document.querySelector('.ucancel')", timeout=20)
            self.assertTrue(wait_for(lambda: len(self.downloads(app)) == 1, 20))
            print("screenshot:", screenshot(artifact_path("update-cancel.png")))
            click(app, "বাতিল")
            app.wait_until("return !document.querySelector('[role=dialog]')", timeout=20)
            self.assertEqual(app.eval("return document.querySelector('.uhint').className"), "uhint")
            self.assertEqual(self.downloads(app), [])
            app.wait_for_log("velmora", "update download cancelled")
            # The check button works again and finds the update.
            click(app, "নতুন সংস্করণ খুঁজুন")
            app.wait_until("return !!document.querySelector('[role=dialog]')", timeout=40)

    def test_a_build_with_the_placeholder_host_checks_nothing(self):
        os.environ["TARVELIN_BINARY"] = self.placeholder_binary
        try:
            with Program() as app:
                app.wait_for_window("main", timeout=120)
                app.wait_until("return !!document.querySelector('.upd .uhint')")
                self.assertEqual(app.eval("return document.querySelector('.upd .uhint').textContent"),
                                 "এই বিল্ডে আপডেট বন্ধ — নতুন সংস্করণ খোঁজা হয় না।")
                self.assertFalse(app.eval("return !!document.querySelector('.ucheck')"))
                with self.assertRaises(harness.ScriptError) as refused:
                    app.invoke("updater|check")
                self.assertEqual(str(refused.exception), "updates are off in this build")
        finally:
            os.environ["TARVELIN_BINARY"] = self.variant.binary


if __name__ == "__main__":
    main()
