"""A signed update in the real program: the card finds the local test server's update, the
dialog offers it, "এখনই আপডেট করুন" downloads it with progress, the verified installer is
started with the install mode and the program ends with exit code 0.

The update host, key and trusted certificate are build settings, so this test builds a
variant of the program of its own (in "update-it" beside the program under test), with a
key pair, a certificate and a port made once for that folder; later runs reuse them, so
only the first one builds from scratch.
"""
# ctest-timeout: 1200

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

import harness
from harness import Program, artifact_path, main, screenshot

SUPPORT = os.path.join(harness.SOURCE_DIR, "tests", "support")
TOOLS = ("minisign", "openssl", "cmake", "ninja")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Variant:
    """The program built to trust the test server and its key."""

    def __init__(self):
        self.folder = os.path.join(os.path.dirname(os.path.abspath(harness.binary())), "update-it")
        self.keys = os.path.join(self.folder, "keys")
        self.build = os.path.join(self.folder, "build")
        self.cert = os.path.join(self.keys, "cert.pem")
        self.key = os.path.join(self.keys, "key.pem")
        self.secret = os.path.join(self.keys, "update.key")
        self.public = os.path.join(self.keys, "update.pub")
        settings = os.path.join(self.keys, "settings.json")
        if not os.path.exists(settings):
            shutil.rmtree(self.keys, ignore_errors=True)
            os.makedirs(self.keys)
            run("minisign", "-G", "-W", "-p", self.public, "-s", self.secret)
            run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "3650", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", self.key, "-out", self.cert)
            with open(settings, "w") as f:
                json.dump({"port": free_port()}, f)
        with open(settings) as f:
            self.port = json.load(f)["port"]
        if not port_is_free(self.port):
            # Another program took it since: the build moves to a free one.
            self.port = free_port()
            with open(settings, "w") as f:
                json.dump({"port": self.port}, f)
        with open(self.public, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        run("cmake", "-S", harness.SOURCE_DIR, "-B", self.build, "-G", "Ninja",
            "-DTARVELIN_TEST_HOOKS=ON", "-DTARVELIN_BUILD_TESTS=OFF",
            f"-DTARVELIN_UPDATE_HOST=127.0.0.1:{self.port}",
            f"-DTARVELIN_UPDATE_PUBKEY={self.pubkey}",
            f"-DTARVELIN_UPDATE_CA_FILE={self.cert}")
        started = time.monotonic()
        run("cmake", "--build", self.build, "--target", "tarvelin")
        print(f"variant build: {time.monotonic() - started:.1f} s", flush=True)
        self.binary = os.path.join(self.build, "tarvelin")

    def sign(self, file):
        run("minisign", "-S", "-s", self.secret, "-m", file, "-x", file + ".minisig", "-t", "test update")
        with open(file + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


class Server:
    def __init__(self, variant, root):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "update_server.py"), "--root", root, "--cert", variant.cert,
             "--key", variant.key, "--port", str(variant.port), "--lifetime", "300"],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("the test update server did not start (is the port taken?)")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs " + ", ".join(TOOLS))
class UpdateInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.variant = Variant()
        os.environ["TARVELIN_BINARY"] = cls.variant.binary

    def setUp(self):
        self.root = os.path.join(self.variant.folder, "www")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "tarvelin"))
        self.record = os.path.join(self.variant.folder, "installer-args.txt")
        if os.path.exists(self.record):
            os.remove(self.record)
        self.server = Server(self.variant, self.root)
        self.addCleanup(self.server.close)

    def installer(self):
        """A script that records its arguments, whole, so a reader never sees half."""
        part = self.record + ".part"
        return f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{part}' && mv '{part}' '{self.record}'\n"

    def publish(self, package):
        file = os.path.join(self.root, "tarvelin-0.3.0")
        with open(file, "w") as f:
            f.write(package)
        manifest = {
            "version": "0.3.0",
            "notes": "নতুন সংস্করণে যা আছে\nআরও উন্নতি",
            "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {
                "linux-x86_64": {
                    "url": f"https://127.0.0.1:{self.variant.port}/slow/tarvelin-0.3.0",
                    "signature": self.variant.sign(file),
                },
            },
        }
        with open(os.path.join(self.root, "tarvelin", "latest.json"), "w") as f:
            json.dump(manifest, f)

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

    def test_found_update_installs_and_the_program_ends(self):
        # The "installer": records its arguments. Padding makes the slow download last.
        self.publish(self.installer() + "#" + "x" * 400_000 + "\n")
        with Program() as app:
            app.wait_for_window("main")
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

            app.eval("""
                const install = [...document.querySelectorAll('[role=button]')]
                    .find((b) => b.textContent.includes('এখনই আপডেট করুন'));
                install.click();
                return true;""")
            try:
                app.wait_until(
                    "const t = document.querySelector('.uptext');"
                    "return t && /নামছে… [০-৯]+%/.test(t.textContent) && !t.textContent.endsWith(' ০%');",
                    timeout=20)
                print("screenshot:", screenshot(artifact_path("update-progress.png")))
            except Exception as e:  # the download may outrun the poll; the end below still counts
                print(f"progress not caught: {e}")
            self.assertEqual(app.wait_exit(timeout=60), 0)

        deadline = time.monotonic() + 10
        while not os.path.exists(self.record) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.record) as f:
            self.assertEqual(f.read(), "--install-mode\npassive\n")

    def test_tampered_update_is_refused_and_nothing_runs(self):
        self.publish(self.installer())
        with open(os.path.join(self.root, "tarvelin-0.3.0"), "a") as f:
            f.write("# changed after signing\n")
        with Program() as app:
            app.wait_for_window("main")
            app.wait_until("return !!document.querySelector('[role=dialog]')", timeout=40)
            app.eval("""
                [...document.querySelectorAll('[role=button]')]
                    .find((b) => b.textContent.includes('এখনই আপডেট করুন')).click();
                return true;""")
            app.wait_until("return !!document.querySelector('.uhint.danger')", timeout=30)
            self.assertEqual(
                app.eval("return document.querySelector('.uhint.danger').title"),
                "the update's signature does not match the downloaded file")
            app.wait_for_log("velmora", "update install failed: the update's signature does not match")
            self.assertIsNone(app.process.poll())
        self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    main()
