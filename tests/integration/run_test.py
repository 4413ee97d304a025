"""Runs one integration test file and leaves nothing of it running.

Whatever the test started and did not end (a compositor's helper, a bus's service, a program
that outlived its watchdog) would otherwise live on into the next test, and ctest would wait
for the output pipe such a leftover still holds until the test's time is up. This runner takes
in every orphan of the test (it is their child subreaper), and once the test has ended names
each one left and ends it. The test's own exit status is the runner's.

    python3 run_test.py TEST_FILE [ARG ...]
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def _parents():
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name stands in parentheses and may itself hold spaces or parentheses.
        fields = stat[stat.rfind(")") + 2:].split()
        found[int(entry)] = (int(fields[1]), fields[0])
    return found


def leftovers():
    """Every live process below this one (zombies are only reaped)."""
    parents = _parents()
    mine, changed = set(), True
    while changed:
        changed = False
        for pid, (ppid, state) in parents.items():
            if pid not in mine and (ppid == os.getpid() or ppid in mine):
                mine.add(pid)
                changed = True
    return sorted(pid for pid in mine if parents[pid][1] != "Z")


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip() or "?"
    except OSError:
        return "?"


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_leftovers():
    left = leftovers()
    if not left:
        return
    for pid in left:
        if command_of(pid) == "?":
            continue  # gone in the meantime
        print(f"run_test: left running after the test, now ended: {pid} {command_of(pid)}", flush=True)
    for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        for pid in leftovers():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            reap()
            if not leftovers():
                return
            time.sleep(0.05)
    reap()


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"run_test: cannot become the subreaper: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
    test = subprocess.Popen([sys.executable, *sys.argv[1:]])
    # ctest ends a test that runs over its time with a signal; the test's leftovers go with it.
    def stop(number, frame):
        test.send_signal(number)
        try:
            test.wait(10)
        except subprocess.TimeoutExpired:
            test.kill()
        end_leftovers()
        sys.exit(128 + number)

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, stop)
    status = test.wait()
    end_leftovers()
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
