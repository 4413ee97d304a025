"""The Debian packages that the tests of the installed package share, built with tools/package.

Two versions of the same tree: N, the repository's own, and N+1, with a changelog whose latest
entry is that version, in two flavours: as a maker builds them, for the test of installing,
upgrading and removing the package, and with the control socket, naming the local update host
of update_host.py, for the test of updating through the system's package installer.

They are kept beside the program under test, each flavour in a folder of its own ("packages",
"release-packages") with one build tree for both versions, where the later version recompiles
only the file that reads the version. A package is built again only when what went into it changed (the
repository's files outside the tests, the build settings, the changelog); a lock file per
flavour keeps two tests from building at once.

API
---
release_pair()                  {"old": (version, deb), "new": (version, deb)}
updater_pair()                  the same of the other flavour, and its UpdateHost
system_package_lock()           context manager: the lock every test installing the system-wide
                                package holds while it does
"""

import contextlib
import fcntl
import hashlib
import os
import subprocess
import time

import harness
from update_host import UpdateHost

SYSTEM_PACKAGE_LOCK = "/tmp/tarvelin-system-package.lock"
PACKAGE = "tarvelin"
# The maker's address would be made of the update host, which here carries a port and so is
# no mail address.
MAINTAINER = "Tarvelin Tests <tests@tarvelin.invalid>"
# What no package carries: changing it builds nothing again.
NOT_INPUTS = ("tests/", "bench/", ".ci/", "README.md")


# Each flavour's folder beside the program under test.
FOLDERS = {"updater": "packages", "release": "release-packages"}


def folder(flavour):
    return os.path.join(os.path.dirname(os.path.abspath(harness.binary())), FOLDERS[flavour])


def repository_version():
    with open(os.path.join(harness.SOURCE_DIR, "data", "debian", "changelog")) as f:
        head = f.readline()
    return head.split("(", 1)[1].split(")", 1)[0]


def bump(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def changelog(version, flavour):
    """The repository's changelog, headed by an entry of `version` when it is a later one."""
    source = os.path.join(harness.SOURCE_DIR, "data", "debian", "changelog")
    with open(source) as f:
        earlier = f.read()
    if earlier.startswith(f"{PACKAGE} ({version})"):
        return source
    path = os.path.join(folder(flavour), f"changelog-{version}")
    text = (f"{PACKAGE} ({version}) stable; urgency=medium\n\n  * A later version for the upgrade tests.\n\n"
            f" -- Tests <tests@tarvelin.invalid>  Wed, 16 Dec 2026 08:00:00 +0000\n\n{earlier}")
    # Written only when it changes, so that a kept package's inputs stay the same.
    try:
        with open(path) as f:
            same = f.read() == text
    except FileNotFoundError:
        same = False
    if not same:
        with open(path, "w") as f:
            f.write(text)
    return path


def _tree_digest():
    """A digest of the repository's files that go into a package; None outside a git checkout."""
    listed = subprocess.run(["git", "-C", harness.SOURCE_DIR, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        return None
    digest = hashlib.sha256()
    for name in sorted(set(listed.stdout.decode().split("\0")) - {""}):
        if name.startswith(NOT_INPUTS):
            continue
        path = os.path.join(harness.SOURCE_DIR, name)
        digest.update(name.encode() + b"\0")
        try:
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
        except (FileNotFoundError, IsADirectoryError):  # deleted in the working tree; a submodule
            digest.update(b"-")
    return digest.hexdigest()


def _inputs(settings, files):
    tree = _tree_digest()
    if tree is None:
        return None
    digest = hashlib.sha256(tree.encode())
    for setting in settings:
        digest.update(setting.encode() + b"\0")
    for path in files:
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def _arch():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()


def build(version, flavour, settings, maintainer=None, files=()):
    """The package of `version` in `flavour`, built now unless the one kept was built from the
    same inputs. The caller holds the flavour's build lock."""
    own = os.path.join(folder(flavour), version)
    os.makedirs(own, exist_ok=True)
    deb = os.path.join(own, f"{PACKAGE}_{version}_{_arch()}.deb")
    stamp = os.path.join(own, "inputs")
    log = changelog(version, flavour)
    settings = ["--test-build", f"-DTARVELIN_VERSION={version}", f"-DTARVELIN_CHANGELOG={log}", *settings]
    inputs = _inputs([*settings, maintainer or ""], [log, *files])
    try:
        with open(stamp) as f:
            kept = f.read().strip()
    except FileNotFoundError:
        kept = None
    if inputs is not None and kept == inputs and os.path.exists(deb):
        print(f"package {flavour} {version}: reused {deb}", flush=True)
        return deb
    started = time.monotonic()
    if os.path.exists(stamp):
        os.remove(stamp)
    env = {**os.environ, "TARVELIN_PACKAGE_BUILD_DIR": os.path.join(folder(flavour), "build")}
    if maintainer:
        env["TARVELIN_PACKAGE_MAINTAINER"] = maintainer
    built = subprocess.run([os.path.join(harness.SOURCE_DIR, "tools", "package"), "--out", own, *settings],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if built.returncode != 0:
        raise RuntimeError(f"tools/package {version} failed:\n{built.stderr[-4000:]}")
    deb = built.stdout.strip().splitlines()[-1]
    if inputs is not None:
        with open(stamp, "w") as f:
            f.write(inputs + "\n")
    print(f"package {flavour} {version}: built in {time.monotonic() - started:.1f} s", flush=True)
    return deb


def _pair(flavour, settings_of):
    os.makedirs(folder(flavour), exist_ok=True)
    old = repository_version()
    new = bump(old)
    with open(os.path.join(folder(flavour), "build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        host, settings, maintainer, files = settings_of()
        return {"old": (old, build(old, flavour, settings, maintainer, files)),
                "new": (new, build(new, flavour, settings, maintainer, files))}, host


def release_pair():
    """Versions N and N+1 as a maker builds them (no control socket; the placeholder host)."""
    return _pair("release", lambda: (None, [], None, ()))[0]


def updater_pair():
    """Versions N and N+1 with the control socket, naming the local update host; and the host."""
    def settings():
        host = UpdateHost(folder("updater"))
        return host, ["-DTARVELIN_TEST_HOOKS=ON", *host.build_settings()], MAINTAINER, (host.cert,)

    return _pair("updater", settings)


@contextlib.contextmanager
def system_package_lock():
    with open(SYSTEM_PACKAGE_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)
