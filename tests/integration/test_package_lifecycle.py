"""The Debian package through its life on this machine, with apt: install, upgrade, remove.

The two packages of the same tree that debian_packages.py builds: version N from the repository,
and N+1 (a later version and a changelog whose latest entry is that version). Each passes
lintian and appstreamcli's pedantic check with nothing to report.

  - N installed: the installed program, started as a session would, writes its autostart
    entry with TryExec naming the installed program file;
  - N+1 installed over the running program: within a few seconds the running program runs
    from the new program file, not from the deleted old one (the watchdog restarts it there
    when no lock is up);
  - removed: no file of the package is left on the system, while the user's own files stay
    (the entry among them), and the session's autostart run (dex -a) skips the entry: it starts
    nothing and prints nothing.

It installs the system-wide package, so it runs as root, one at a time with anything else that
does: it holds /tmp/tarvelin-system-package.lock while it runs. It leaves the package removed.
"""
# ctest-timeout: 2400

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import debian_packages
from harness import Program, main, wait_for

PACKAGE = "tarvelin"
PROGRAM = "/usr/bin/tarvelin"
WATCHDOG = "/usr/libexec/tarvelin/tarvelin-watchdog"
APP_ID = "com.velmora.app"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=kw.pop("timeout", 600), **kw)


def installed_version():
    out = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Version}", PACKAGE])
    words = out.stdout.split()
    return words[1] if out.returncode == 0 and len(words) == 2 and words[0] == "ii" else None


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Another install may hold dpkg's lock for a while: apt waits for it.
    out = run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "--no-install-recommends", *args], env=env,
              timeout=1200)
    if out.returncode != 0:
        raise AssertionError(f"apt-get {' '.join(args)}: {out.stdout[-3000:]}{out.stderr[-3000:]}")


def program_files(pid):
    """The program file of each process of the group, as /proc shows it ("… (deleted)" once replaced)."""
    found = {}
    out = run(["pgrep", "-g", str(pid)]).stdout.split()
    for p in out:
        try:
            found[int(p)] = os.readlink(f"/proc/{p}/exe")
        except OSError:
            pass
    return {p: exe for p, exe in found.items()
            if os.path.basename(exe.removesuffix(" (deleted)")) in ("tarvelin", "tarvelin-watchdog")}


class PackageLifecycleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not shutil.which("apt-get"):
            raise unittest.SkipTest("installs the system-wide package: needs root and apt")
        packages = debian_packages.release_pair()
        (cls.version_n, cls.deb_n), (cls.version_n1, cls.deb_n1) = packages["old"], packages["new"]
        cls.lock = debian_packages.system_package_lock()
        cls.lock.__enter__()
        if installed_version():
            cls.lock.__exit__(None, None, None)
            raise unittest.SkipTest(f"the {PACKAGE} package is installed already; this test leaves it alone")

    @classmethod
    def tearDownClass(cls):
        cls.lock.__exit__(None, None, None)

    def tearDown(self):
        if installed_version():
            apt("remove", PACKAGE)

    def checks_clean(self, deb):
        lintian = run(["lintian", "--tag-display-limit", "0", deb])
        report = [line for line in (lintian.stdout + lintian.stderr).splitlines()
                  if not line.startswith("running with root privileges")]
        print(f"lintian {os.path.basename(deb)}: {report or 'nothing to report'}")
        self.assertEqual(report, [], deb)
        tree = tempfile.mkdtemp(prefix="tarvelin-deb-")
        self.addCleanup(shutil.rmtree, tree, True)
        subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
        metainfo = os.path.join(tree, "usr", "share", "metainfo", f"{APP_ID}.metainfo.xml")
        valid = run(["appstreamcli", "validate", "--pedantic", "--no-net", "--no-color", metainfo])
        print(f"appstreamcli validate --pedantic: {valid.stdout.strip()}")
        self.assertEqual((valid.returncode, valid.stdout.strip()), (0, "✔ Validation was successful."))
        return tree

    def test_install_upgrade_remove(self):
        deb_n, deb_n1 = self.deb_n, self.deb_n1
        for deb, version in ((deb_n, self.version_n), (deb_n1, self.version_n1)):
            tree = self.checks_clean(deb)
            with open(os.path.join(tree, "usr", "share", "metainfo", f"{APP_ID}.metainfo.xml")) as f:
                self.assertRegex(f.read(), rf'<release version="{re.escape(version)}" date="\d\d\d\d-\d\d-\d\d"/>')

        apt("install", deb_n)
        self.assertEqual(installed_version(), self.version_n)
        files = [line for line in run(["dpkg-query", "-L", PACKAGE]).stdout.splitlines() if os.path.isfile(line)]
        self.assertIn(PROGRAM, files)
        self.assertIn(WATCHDOG, files)
        self.assertIn("/usr/share/man/man1/tarvelin.1.gz", files)

        settings = {"settings.json": {"settings": {"autostart": True},
                                      "breakState": {"workedMs": 0, "postpones": 0, "lastBreakAt": 0}}}
        app = Program(command=[PROGRAM, "--autostart"], data_files=settings, keep=True)
        with app:
            self.addCleanup(shutil.rmtree, app.work_dir, True)
            entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", f"{APP_ID}.desktop")
            text = wait_for(lambda: read(entry), 120)
            self.assertTrue(text, f"the installed program wrote no autostart entry: {app.log_text('velmora')[-2000:]}"
                                  f"{app.stderr_text()[-2000:]}")
            self.assertIn(f"\nTryExec={PROGRAM}\n", text)
            self.assertTrue(wait_for(lambda: len(program_files(app.process.pid)) == 2, 30),
                            program_files(app.process.pid))
            before = program_files(app.process.pid)
            print(f"before the upgrade: {before}")

            apt("install", deb_n1)
            self.assertEqual(installed_version(), self.version_n1)
            # What this waits for: the watchdog noticing that its program file was replaced and
            # starting the program again from the new one, as no lock is up, and taking up its own
            # new file. Until it does, both run deleted old files ("/usr/bin/tarvelin (deleted)").
            with self.subTest("the running program is on the new program file"):
                on_new = wait_for(lambda: sorted(program_files(app.process.pid).values()) == [PROGRAM, WATCHDOG], 20)
                print(f"after the upgrade: {program_files(app.process.pid)}")
                self.assertTrue(on_new, program_files(app.process.pid))

        apt("remove", PACKAGE)
        self.assertIsNone(installed_version())
        left = [path for path in files if os.path.lexists(path)]
        self.assertEqual(left, [], "files of the package left after its removal")
        # The user's own files stay: the settings, the logs and the autostart entry.
        self.assertTrue(os.path.exists(entry))
        self.assertTrue(os.path.exists(os.path.join(app.data_dir, "settings.json")))

        # The session's next start: dex runs the user's autostart folder and skips the entry.
        empty = tempfile.mkdtemp(prefix="tarvelin-xdg-dirs-")
        self.addCleanup(shutil.rmtree, empty, True)
        dex = subprocess.Popen(["dex", "-a", "-e", "GNOME"], env=dict(app.env, XDG_CONFIG_DIRS=empty),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        out, err = dex.communicate(timeout=60)
        print(f"dex -a: exit {dex.returncode}, output {out + err!r}")
        self.assertEqual((dex.returncode, out + err), (0, ""))
        self.assertEqual(run(["pgrep", "-s", str(dex.pid)]).stdout, "", "dex started something")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


if __name__ == "__main__":
    main()
