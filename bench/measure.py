"""Process-tree memory and CPU from /proc, and the summary statistics of the table."""

import os
import statistics

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The command name may hold spaces and parentheses; the fields follow the last ")".
    return text[text.rindex(")") + 2 :].split()


def process_tree(root_pid):
    """The root and every process below it by parent link, plus any in the root's session
    (a daemon that double-forked away from its parent still belongs to the subject)."""
    parents, sessions = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = _stat_fields(entry)
        except (OSError, ValueError):
            continue
        if fields[0] == "Z":
            continue
        pid = int(entry)
        parents[pid] = int(fields[1])
        sessions[pid] = int(fields[3])
    tree = {root_pid} if root_pid in parents else set()
    changed = True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if pid not in tree and (ppid in tree or sessions[pid] == root_pid):
                tree.add(pid)
                changed = True
    return sorted(tree)


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_kib(pids):
    """(PSS, RSS, USS) in KiB summed over the processes, from smaps_rollup. USS is what no
    other process maps: the private pages."""
    pss = rss = uss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        uss += int(line.split()[1])
        except OSError:
            continue
    return pss, rss, uss


def cpu_seconds(pids):
    """User + system time of the processes and of their reaped children, in seconds."""
    ticks = 0
    for pid in pids:
        try:
            fields = _stat_fields(pid)
        except (OSError, ValueError):
            continue
        # utime, stime, cutime, cstime are fields 14–17 of stat; here they start at index 11.
        ticks += sum(int(v) for v in fields[11:15])
    return ticks / CLOCK_TICKS


def machine_busy_seconds():
    """CPU seconds the whole machine has spent busy since boot, over all cores."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq, steal = fields[:8]
    return (user + nice + system + irq + softirq + steal) / CLOCK_TICKS


class CpuWindow:
    """CPU seconds of a process tree between start() and stop(); processes that appear in
    between count from zero, those that end in between keep what they had at the last look."""

    def __init__(self, root_pid):
        self.root_pid = root_pid
        self._last = {}
        self._start = {}

    def _look(self):
        for pid in process_tree(self.root_pid):
            try:
                fields = _stat_fields(pid)
            except (OSError, ValueError):
                continue
            self._last[pid] = sum(int(v) for v in fields[11:15]) / CLOCK_TICKS

    def start(self):
        self._last = {}
        self._look()
        self._start = dict(self._last)

    def sample(self):
        self._look()

    def stop(self):
        self._look()
        return sum(self._last[pid] - self._start.get(pid, 0.0) for pid in self._last)


def summary(values):
    """Median, min and max of the present values; None when there are none."""
    present = [v for v in values if v is not None]
    if not present:
        return None
    return {"median": statistics.median(present), "min": min(present), "max": max(present),
            "n": len(present)}
