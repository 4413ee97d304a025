"""Hidden idle CPU of two builds of Tarvelin, side by side in the same minutes.

Each round starts both programs hidden (--autostart) at once, each in a home of its own with
default settings, lets them settle, then counts the CPU seconds of each process tree over the
same window, split by process (the program and its web processes). The order of the starts
alternates between rounds. The load average is printed beside every figure: other load on the
machine inflates them all. Figures are printed, never judged.

    DISPLAY=:N bench/idle_pair.py --before build-old/tarvelin --after build-new/tarvelin
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench import DeskLoop  # noqa: E402
from measure import CpuWindow, command_name, process_tree  # noqa: E402
from subjects import Run, RunFailed, Tarvelin  # noqa: E402


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def split_by_process(window):
    """CPU seconds of the window per command name."""
    out = {}
    for pid, last in window._last.items():
        name = window.names.get(pid) or command_name(pid)
        out[name] = out.get(name, 0.0) + last - window._start.get(pid, 0.0)
    return out


class NamedWindow(CpuWindow):
    """A CPU window that remembers the command name of every process it saw."""

    def __init__(self, root_pid):
        super().__init__(root_pid)
        self.names = {}

    def _look(self):
        super()._look()
        for pid in self._last:
            if pid not in self.names:
                self.names[pid] = command_name(pid)


def ready(build, run, timeout=180):
    """Waits for the hidden page; a read that timed out on a loaded machine is tried again on a
    fresh connection."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if build.wait_ready(run) is not None:
                return True
        except OSError:
            run.control.close()
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the old program file")
    parser.add_argument("--after", required=True, help="the new program file")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=30, help="seconds from start to the window")
    parser.add_argument("--seconds", type=float, default=60, help="length of the CPU window")
    args = parser.parse_args()

    display = os.environ["DISPLAY"]
    builds = {"before": Tarvelin(os.path.abspath(args.before)), "after": Tarvelin(os.path.abspath(args.after))}
    figures = {name: [] for name in builds}
    desk = DeskLoop(display)
    try:
        for number in range(1, args.rounds + 1):
            order = list(builds) if number % 2 else list(reversed(builds))
            runs = {}
            try:
                for name in order:
                    runs[name] = Run(builds[name], display, builds[name].resident_args())
                for name, run in runs.items():
                    if not ready(builds[name], run):
                        raise RunFailed(f"{name} never ready: " + run.stderr_tail())
                time.sleep(max(0.0, args.settle - (time.monotonic() - min(r.start_mono for r in runs.values()))))
                load_before = load_average()
                windows = {name: NamedWindow(run.pid) for name, run in runs.items()}
                for window in windows.values():
                    window.start()
                end = time.monotonic() + args.seconds
                while time.monotonic() < end:
                    time.sleep(min(1.0, max(0.0, end - time.monotonic())))
                    for window in windows.values():
                        window.sample()
                for name in order:
                    used = windows[name].stop()
                    parts = split_by_process(windows[name])
                    figures[name].append(used)
                    detail = ", ".join(f"{k} {v:.2f}" for k, v in sorted(parts.items()) if v > 0)
                    print(f"round {number} {name:<6} {used:5.2f} CPU-s per {args.seconds:.0f} s"
                          f"  ({detail})  load {load_before} → {load_average()}", flush=True)
                for name, run in runs.items():
                    if not run.alive():
                        print(f"round {number} {name}: ended early: {run.stderr_tail()}", flush=True)
                    else:
                        print(f"round {number} {name}: tree {[command_name(p) for p in process_tree(run.pid)]}",
                              flush=True)
            except RunFailed as e:
                print(f"round {number} failed: {e}", flush=True)
            finally:
                for run in runs.values():
                    run.close()
    finally:
        desk.close()
    print()
    for name, values in figures.items():
        if values:
            print(f"{name:<6} median {statistics.median(values):.2f} CPU-s per {args.seconds:.0f} s"
                  f" (min {min(values):.2f}, max {max(values):.2f}, rounds {len(values)})")


if __name__ == "__main__":
    main()
