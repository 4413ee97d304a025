"""An update installed through the system's real package installer: the program runs from the
installed Debian package of the repository's version; the card finds a signed package of the
next one on a local HTTPS server, shows the download and the installation, PackageKit installs
it (dpkg then lists that version), the program starts afresh into the new file, and a prayer set for the next minute
still locks. A package whose installation fails leaves the old version installed and running,
and the card says why.

Run as root, as CI runs: the test starts the system bus and polkitd when they are not running
(PackageKit itself starts on demand), installs the system-wide package under the lock that every
test installing it takes, and leaves the system as it found it: the package removed, the
daemons it started stopped. The two packages are those debian_packages.py builds with the
control socket (N and N+1: today 0.2.6 and 0.2.7), naming the local update host whose keys,
certificate and port are kept beside them.
"""
# ctest-timeout: 2400

import json
import math
import os
import shutil
import signal
import subprocess
import time
import unittest

import debian_packages
from harness import Program, artifact_path, lock_labels, main, screenshot, wait_for
from update_host import Server

TOOLS = ("minisign", "openssl", "dpkg-deb", "dbus-daemon")
POLKITD = "/usr/lib/polkit-1/polkitd"
PACKAGEKITD = "/usr/libexec/packagekitd"
SYSTEM_BUS_SOCKET = "/run/dbus/system_bus_socket"
SYSTEM_BUS_PID = "/run/dbus/pid"
INSTALLED = "/usr/bin/tarvelin"
OLD = debian_packages.repository_version()
NEW = debian_packages.bump(OLD)
PRAYER = "আসর"


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def pids_of(name):
    out = subprocess.run(["pgrep", "-x", name], capture_output=True, text=True).stdout
    return {int(p) for p in out.split()}


def installed_version():
    shown = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "tarvelin"],
                           capture_output=True, text=True)
    return shown.stdout if shown.returncode == 0 else ""


def apt(*args):
    # Another install may hold the package lock for a while; apt waits for it.
    run("apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q", "--no-install-recommends", *args,
        env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


class Packages:
    """The two packages, both test builds naming the local server and the test key."""

    def __init__(self):
        built, self.host = debian_packages.updater_pair()
        self.folder = debian_packages.folder("updater")
        self.debs = {version: deb for version, deb in built.values()}
        self.failing = self.failing_copy(self.debs[NEW])

    def failing_copy(self, deb):
        """The new package with a pre-installation step that fails, as a broken package would."""
        tree = os.path.join(self.folder, "failing")
        shutil.rmtree(tree, ignore_errors=True)
        run("dpkg-deb", "-R", deb, tree)
        preinst = os.path.join(tree, "DEBIAN", "preinst")
        with open(preinst, "w") as f:
            f.write("#!/bin/sh\necho 'tarvelin test: this package refuses to install' >&2\nexit 1\n")
        os.chmod(preinst, 0o755)
        failing = os.path.join(self.folder, f"tarvelin_{NEW}_failing.deb")
        run("fakeroot", "dpkg-deb", "--build", "--root-owner-group", "-Zxz", tree, failing)
        return failing


class SystemServices:
    """The system bus and polkitd as CI has them: started here when absent, stopped after."""

    def __init__(self):
        self.started = []
        self.packagekit_before = pids_of("packagekitd")
        if not os.path.exists(SYSTEM_BUS_SOCKET) or subprocess.run(
                ["gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
                capture_output=True).returncode != 0:
            # What a bus that is gone left behind would stop a new one.
            for left in (SYSTEM_BUS_SOCKET, SYSTEM_BUS_PID):
                if os.path.exists(left):
                    os.remove(left)
            pid = run("dbus-daemon", "--system", "--fork", "--print-pid").stdout.split()[0]
            self.started.append(int(pid))
            self.bus = int(pid)
        if not pids_of("polkitd"):
            polkit = subprocess.Popen([POLKITD, "--no-debug"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
            self.started.append(polkit.pid)
            self.polkit = polkit
            # Its name on the bus is what PackageKit asks.
            wait_for(lambda: subprocess.run(
                ["gdbus", "introspect", "--system", "--dest", "org.freedesktop.PolicyKit1", "--object-path",
                 "/org/freedesktop/PolicyKit1/Authority"], capture_output=True).returncode == 0, 30)

    def close(self):
        # PackageKit was started on demand by this test's installs: it goes too.
        for pid in pids_of("packagekitd") - self.packagekit_before:
            os.kill(pid, signal.SIGTERM)
        wait_for(lambda: not (pids_of("packagekitd") - self.packagekit_before), 20)
        for pid in reversed(self.started):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if getattr(self, "polkit", None):
            self.polkit.wait(10)
        wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in self.started), 10)
        if getattr(self, "bus", None):
            for left in (SYSTEM_BUS_SOCKET, SYSTEM_BUS_PID):
                if os.path.exists(left):
                    os.remove(left)


def show_card(app):
    """Scrolls the settings window to the update card, for a picture of it."""
    app.eval("document.querySelector('.upd').scrollIntoView({block: 'center'}); return true;")


def reconnect(app):
    """The control socket of a program that started afresh in the same process."""
    if app._connection:
        app._reader.close()
        app._connection.close()
        app._connection = None


@unittest.skipUnless(os.geteuid() == 0, "installs a system package: run as root, as CI does")
@unittest.skipUnless(all(shutil.which(t) for t in TOOLS) and os.path.exists(POLKITD) and os.path.exists(PACKAGEKITD),
                     "needs " + ", ".join(TOOLS) + ", polkitd and packagekitd")
class PackageKitUpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.packages = Packages()
        cls.lock = debian_packages.system_package_lock()
        cls.lock.__enter__()
        cls.before = installed_version()
        if cls.before:
            cls.lock.__exit__(None, None, None)
            raise unittest.SkipTest(f"the tarvelin package is installed already ({cls.before})")
        cls.services = SystemServices()
        os.environ["TARVELIN_BINARY"] = INSTALLED

    @classmethod
    def tearDownClass(cls):
        try:
            if installed_version():
                apt("purge", "tarvelin")
        finally:
            cls.services.close()
            cls.lock.__exit__(None, None, None)

    def setUp(self):
        apt("install", "--allow-downgrades", self.packages.debs[OLD])
        self.assertTrue(installed_version().endswith(OLD), installed_version())
        self.root = os.path.join(self.packages.folder, "www")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "tarvelin"))
        self.server = Server(self.packages.host, self.root, lifetime=900)
        self.addCleanup(self.server.close)

    def publish(self, deb, version=NEW):
        served = os.path.join(self.root, os.path.basename(deb))
        shutil.copyfile(deb, served)
        manifest = self.packages.host.manifest(served, version, notes="পরীক্ষার সংস্করণ")
        with open(os.path.join(self.root, "tarvelin", "latest.json"), "w") as f:
            json.dump(manifest, f)

    def program(self):
        # Nothing scheduled until the test says so, on a clock it can compute in.
        return Program(env={"TZ": "UTC"}, data_files={"settings.json": {
            "settings": {"prayers": [], "autostart": False, "breakRule": {"enabled": False}}}})

    def start_install(self, app):
        app.wait_for_window("main", timeout=120)
        self.assertEqual(app.invoke("app|version"), OLD)
        app.wait_until("return !!document.querySelector('[role=dialog]')", timeout=60)
        app.eval("""
            [...document.querySelectorAll('[role=button]')]
                .find((b) => b.textContent.includes('এখনই আপডেট করুন')).click();
            return true;""")

    def test_installed_package_updates_restarts_into_the_new_version_and_still_locks(self):
        self.publish(self.packages.debs[NEW])
        with self.program() as app:
            pid = app.program_pid()
            self.start_install(app)
            app.wait_until("return !!document.querySelector('.ubar')", timeout=30)
            shown = []
            try:
                app.wait_until("return document.querySelector('.uptext')?.textContent.startsWith('বসানো')",
                               timeout=60)
                shown.append(app.eval("return document.querySelector('.uptext').textContent"))
                print("screenshot:", screenshot(artifact_path("update-pk-installing.png")))
            except Exception as e:  # the installer may outrun the poll; the end below still counts
                print(f"installing not caught: {e}")

            # The same process runs the new program file.
            def restarted():
                exe = os.readlink(f"/proc/{pid}/exe")
                return exe == INSTALLED and installed_version().endswith(NEW)
            self.assertTrue(wait_for(restarted, 180), (os.readlink(f"/proc/{pid}/exe"), installed_version()))
            self.assertEqual(app.program_pid(), pid)
            reconnect(app)
            self.assertTrue(wait_for(lambda: self.version_of(app) == NEW, 60), self.version_of(app))
            app.wait_for_window("main", timeout=120)
            print("installing text seen:", shown)
            self.assertEqual(installed_version(), f"install ok installed {NEW}")
            app.wait_for_log("velmora", "update: package installed")

            # The new version guards: a prayer at the next minute locks.
            now = time.time()
            start = math.ceil(now / 60) * 60
            if start - now < 15:
                start += 60
            local = time.gmtime(start)
            prayer = {"id": "soon", "name": PRAYER, "time": f"{local.tm_hour:02d}:{local.tm_min:02d}",
                      "duration": 1, "enabled": True, "days": []}
            app.eval("""
                const inv = window.__TARVELIN__.invoke;
                await inv('store|set', {path: 'settings.json', key: 'settings', value: %s});
                await inv('store|save', {path: 'settings.json'});
                setTimeout(() => location.reload(), 50);
                return true;""" % json.dumps({"prayers": [prayer], "autostart": False,
                                              "breakRule": {"enabled": False}}, ensure_ascii=False))
            locked = wait_for(lambda: lock_labels(app) != [], start - time.time() + 20, 0.2)
            self.assertTrue(locked, "no lock at the prayer's minute after the update")
            print(f"locked {time.time() - start:+.1f} s from the prayer's minute after the restart")

    def version_of(self, app):
        try:
            return app.invoke("app|version", timeout=5)
        except Exception:
            reconnect(app)
            return None

    def test_a_failing_installation_keeps_the_old_version_running_and_says_why(self):
        self.publish(self.packages.failing)
        with self.program() as app:
            pid = app.program_pid()
            self.start_install(app)
            app.wait_until("return !!document.querySelector('.uhint.danger')", timeout=180)
            line = app.eval("return document.querySelector('.uhint.danger').textContent")
            detail = app.eval("return document.querySelector('.udetail').textContent")
            print("card:", line, "|", detail)
            show_card(app)
            print("screenshot:", screenshot(artifact_path("update-pk-failed.png")))
            self.assertEqual(line.strip(), "আপডেট বসানো যায়নি — আগের সংস্করণই চলছে।")
            self.assertTrue(detail.startswith("the installation failed: "), detail)
            self.assertIn("pre-installation script", detail)
            self.assertEqual(installed_version(), f"install ok installed {OLD}")
            self.assertEqual(app.program_pid(), pid)
            self.assertEqual(app.invoke("app|version"), OLD)
            self.assertTrue(app.invoke("lock_is_active") is False)
            app.wait_for_log("velmora", "update install failed: the installation failed")
            self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    main()
