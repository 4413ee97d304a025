"""What Tarvelin costs while it waits and how fast a lock comes up, beside its peers.

Run by tools/bench on a display it started ($DISPLAY). For each subject, in rounds that take
the subjects in turn:
  - a start: the time to the first window and, where there is one, to the first timer step;
  - a resident start (hidden where the subject can be): PSS and RSS of the process tree 30 s
    and 90 s after the start, CPU seconds of the tree from 30 s to 90 s;
  - in that same run, a lock (or the peer's break) brought up on both monitors: the time to
    both windows mapped and, for Tarvelin, to both lock pages painted; the memory it added per
    window; CPU seconds with it up over one verse rotation period (so one rotation falls in
    it), given per 10 s; for Tarvelin also the floor, its lock pages frozen (no timer, no
    animation), and a second lock brought up under a strip of screens taken every ~20 ms from
    the engage until both pages have painted, with the lightest pixel of each; last, a lock
    whose CPU is taken over the same span with its glow hidden, then with its rotation's
    animations off as well (what stands between the lock and its floor).
A user-at-the-desk loop moves the pointer every two seconds throughout. Figures are printed,
never judged by the exit code; the raw numbers go to the results file.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from measure import CpuWindow, command_name, machine_busy_seconds, memory_kib, process_tree, summary  # noqa: E402
from subjects import LOCK_ROTATION_SEC, BareWindow, Run, RunFailed, SafeEyes, Tarvelin, Workrave  # noqa: E402
from xwatch import XWatcher  # noqa: E402

DESK_MOVE_SECONDS = 2.0
SETTLE_SECONDS = 2.0


class DeskLoop:
    """A user at the desk: the pointer moves a little every two seconds."""

    def __init__(self, display):
        self.display = display
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        env = dict(os.environ, DISPLAY=self.display)
        step = 0
        while not self._stop.wait(DESK_MOVE_SECONDS):
            step += 1
            x, y = 60 + (step % 2) * 40, 1000 - (step % 3) * 20
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self._stop.set()
        self._thread.join()


def sleep_until(mono):
    left = mono - time.monotonic()
    if left > 0:
        time.sleep(left)


def tree_memory(run):
    pids = process_tree(run.pid)
    pss, rss, uss = memory_kib(pids)
    return {"pss_kib": pss, "rss_kib": rss, "uss_kib": uss, "processes": [command_name(p) for p in pids]}


def cpu_over(run, seconds, record=None, key=None):
    """CPU seconds of the subject's tree over the next `seconds`. With `record`, also keeps
    what the rest of the machine used meanwhile (in cores), which says how quiet it was."""
    window = CpuWindow(run.pid)
    window.start()
    machine = machine_busy_seconds()
    end = time.monotonic() + seconds
    while time.monotonic() < end - 1:
        time.sleep(min(1.0, end - time.monotonic()))
        window.sample()
    sleep_until(end)
    used = window.stop()
    if record is not None:
        record[key] = max(0.0, machine_busy_seconds() - machine - used) / seconds
    return used


def figure(run, out, name, fn):
    """fn's answer, or None when it failed: the failure is kept against that figure alone and
    the round goes on. The control socket is opened anew for the next figure, since an answer
    that came too late may still be on its way."""
    try:
        return fn()
    except (RunFailed, OSError) as e:
        out.setdefault("failed_figures", []).append(f"{name}: {e}")
        print(f"  {name} failed: {e}", file=sys.stderr, flush=True)
        control = getattr(run, "control", None)
        if control is not None:
            control.close()
        return None


def start_phase(subject, display, watcher):
    run = Run(subject, display)
    try:
        marks = subject.start_marks(run, watcher)
        if not run.alive():
            raise RunFailed("ended: " + run.stderr_tail())
        return marks
    finally:
        run.close()


def resident_memory(run, out, timing):
    """Memory at the first mark, idle CPU up to the second, memory again."""
    m30 = tree_memory(run)
    out.update(pss30_kib=m30["pss_kib"], rss30_kib=m30["rss_kib"], uss30_kib=m30["uss_kib"], tree30=m30["processes"])
    out["idle_cpu_s"] = cpu_over(run, timing["second"] - timing["first"], out, "others_cores")
    m90 = tree_memory(run)
    out.update(pss90_kib=m90["pss_kib"], rss90_kib=m90["rss_kib"], uss90_kib=m90["uss_kib"], tree90=m90["processes"])


def resident_phase(subject, display, watcher, timing, strip=None, out=None):
    """The figures go into `out` as they come, so those taken before a failure stay."""
    run = Run(subject, display, subject.resident_args())
    out = {} if out is None else out
    try:
        if subject.wait_ready(run) is None:
            raise RunFailed("never ready: " + run.stderr_tail())
        sleep_until(run.start_mono + timing["first"])
        resident_memory(run, out, timing)
        if not run.alive():
            raise RunFailed("ended: " + run.stderr_tail())

        before = tree_memory(run)
        figures = figure(run, out, "engage", lambda: subject.engage(run, watcher))
        if figures is not None:
            out.update(figures)
            time.sleep(SETTLE_SECONDS)
            after = tree_memory(run)
            windows = figures.get("windows") or 0
            if windows:
                for kind in ("pss", "rss", "uss"):
                    out[f"lock_added_{kind}_kib_per_window"] = (after[f"{kind}_kib"] - before[f"{kind}_kib"]) / windows
            out["tree_locked"] = after["processes"]
            out["lock_cpu_s"] = cpu_over(run, timing["lock_cpu"]) * 10 / timing["lock_cpu"]
            if subject.key == "tarvelin":
                # The rest of the glow's back-and-forth (44 s): a long lock's share of its slow ends.
                rest = DRIFT_PERIOD_SEC - timing["lock_cpu"]
                out["lock_cpu_period_s"] = (out["lock_cpu_s"] * timing["lock_cpu"] / 10 + cpu_over(run, rest)) * 10 / DRIFT_PERIOD_SEC
            if hasattr(subject, "freeze") and figure(run, out, "freeze", lambda: subject.freeze(run) or True):
                out["lock_floor_cpu_s"] = cpu_over(run, 10)
        # Whatever failed above, the next figures start from no lock.
        if hasattr(subject, "release") and figure(run, out, "release", lambda: subject.release(run) or True) is None:
            return out
        if hasattr(subject, "engage_under_strip") and strip:
            time.sleep(SETTLE_SECONDS)
            out["strip"] = figure(run, out, "strip", lambda: subject.engage_under_strip(run, watcher, strip))
            if figure(run, out, "release", lambda: subject.release(run) or True) is None:
                return out
        # Further engages by other roads: each one's times under its own names.
        for method, name, key in (("engage_prepared", "prepared engage", "prepared"),
                                  ("engage_from_settings", "engage from settings", "shown")):
            if not hasattr(subject, method):
                continue
            time.sleep(SETTLE_SECONDS)
            engaged = figure(run, out, name, lambda: getattr(subject, method)(run, watcher)) or {}
            out[f"{key}_mapped_ms"] = engaged.get("engage_mapped_ms")
            out[f"{key}_rendered_ms"] = engaged.get("engage_rendered_ms")
            if figure(run, out, "release", lambda: subject.release(run) or True) is None:
                return out
        # What stands between the lock and its floor, each part taken away in turn over the same
        # span as the lock's own figure. A lock of its own, last: measured on the first lock, it
        # held up the engages that followed by up to a few hundred milliseconds.
        if hasattr(subject, "shed"):
            time.sleep(SETTLE_SECONDS)
            if figure(run, out, "engage to shed", lambda: subject.engage(run, watcher)) is not None:
                time.sleep(SETTLE_SECONDS)
                for part, key in (("glow", "lock_no_glow_cpu_s"), ("rotation", "lock_no_rotation_cpu_s")):
                    if figure(run, out, f"shed the {part}", lambda: subject.shed(run, part) or True):
                        out[key] = cpu_over(run, timing["lock_cpu"]) * 10 / timing["lock_cpu"]
                figure(run, out, "release", lambda: subject.release(run) or True)
        return out
    finally:
        run.close()


def resident_phase_without_lock(subject, display, watcher, timing, out=None):
    run = Run(subject, display, subject.resident_args())
    out = {} if out is None else out
    try:
        if subject.wait_ready(run) is None:
            raise RunFailed("never ready: " + run.stderr_tail())
        sleep_until(run.start_mono + timing["first"])
        resident_memory(run, out, timing)
        return out
    finally:
        run.close()


def find_asset_figure(binary):
    """Microseconds per find_asset call for the application script (Google Benchmark)."""
    done = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=3",
                           "--benchmark_report_aggregates_only=false"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr[-500:]}
    data = json.loads(done.stdout)
    runs = [b for b in data["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        return {"error": "no iterations"}
    return {
        "per_call_us": [b["real_time"] for b in runs],
        "path": runs[0].get("label"),
        "plain_bytes": runs[0].get("plain_bytes"),
        "stored_bytes": runs[0].get("stored_bytes"),
    }


# -- the table ------------------------------------------------------------------------------

METRICS = [
    # key, caption, unit, scale from raw
    ("start_mapped_ms", "start → first window mapped¹", "ms", 1),
    ("start_step_ms", "start → first decision step²", "ms", 1),
    ("pss30_kib", "PSS, hidden, 30 s", "MiB", 1 / 1024),
    ("rss30_kib", "RSS, hidden, 30 s", "MiB", 1 / 1024),
    ("uss30_kib", "USS, hidden, 30 s", "MiB", 1 / 1024),
    ("pss90_kib", "PSS, hidden, 90 s", "MiB", 1 / 1024),
    ("rss90_kib", "RSS, hidden, 90 s", "MiB", 1 / 1024),
    ("uss90_kib", "USS, hidden, 90 s", "MiB", 1 / 1024),
    ("idle_cpu_s", "CPU, 60 s idle hidden", "CPU-s", 1),
    ("engage_mapped_ms", "engage → both windows mapped³", "ms", 1),
    ("engage_rendered_ms", "engage → both lock pages painted", "ms", 1),
    ("prepared_mapped_ms", "  prepared 3 s ahead⁷: → both mapped", "ms", 1),
    ("prepared_rendered_ms", "  prepared 3 s ahead⁷: → both painted", "ms", 1),
    ("shown_mapped_ms", "  by hand, settings shown⁹: → both mapped", "ms", 1),
    ("shown_rendered_ms", "  by hand, settings shown⁹: → both painted", "ms", 1),
    ("lock_added_pss_kib_per_window", "PSS added per lock window", "MiB", 1 / 1024),
    ("lock_added_rss_kib_per_window", "RSS added per lock window", "MiB", 1 / 1024),
    ("lock_added_uss_kib_per_window", "USS added per lock window", "MiB", 1 / 1024),
    ("lock_cpu_s", "CPU per 10 s, lock up on 2 monitors⁵", "CPU-s", 1),
    ("lock_cpu_period_s", "  the same over the glow's 44 s⁸", "CPU-s", 1),
    ("lock_no_glow_cpu_s", "  the same, the glow hidden¹⁰", "CPU-s", 1),
    ("lock_no_rotation_cpu_s", "  … and no rotation animations¹⁰", "CPU-s", 1),
    ("lock_floor_cpu_s", "  the same, lock pages frozen⁶", "CPU-s", 1),
    ("others_cores", "rest of the machine, idle window⁴", "cores", 1),
]
NO_RATIO = {"others_cores", "lock_floor_cpu_s", "lock_cpu_period_s", "lock_no_glow_cpu_s", "lock_no_rotation_cpu_s"}
# The lock's glow sweeps there and back in this time.
DRIFT_PERIOD_SEC = 44


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ms":
        return f"{value:.0f}"
    if unit == "MiB":
        return f"{value:.1f}"
    return f"{value:.2f}"


def cell(s, unit):
    if not s:
        return "—"
    if s["n"] == 1:
        return fmt(s["median"], unit)
    return f"{fmt(s['median'], unit)} ({fmt(s['min'], unit)}–{fmt(s['max'], unit)})"


def summarise(rounds, subjects):
    table = {}
    for key, _, _, scale in METRICS:
        table[key] = {}
        for subject in subjects:
            values = [r.get(key) for r in rounds if r["subject"] == subject.key]
            values = [v * scale if v is not None else None for v in values]
            table[key][subject.key] = summary(values)
    return table


def ratio(table, key, a, b):
    x, y = (table[key].get(a) or {}), (table[key].get(b) or {})
    if not x or not y or not y.get("median"):
        return None
    return x["median"] / y["median"]


def print_table(table, subjects, timing):
    columns = [s.key for s in subjects]
    titles = {s.key: s.title for s in subjects}
    caption_width = max(len(m[1]) + len(m[2]) + 3 for m in METRICS)
    cells = {}
    for key, _, unit, _ in METRICS:
        for c in columns:
            cells[(key, c)] = cell(table[key].get(c), unit)
    widths = {c: max(len(titles[c]), *(len(cells[(k, c)]) for k, *_ in METRICS)) for c in columns}
    head = f"{'':<{caption_width}}  " + "  ".join(f"{titles[c]:<{widths[c]}}" for c in columns)
    head += "  ÷bare  ÷Workrave"
    print(head)
    print("-" * len(head))
    for key, caption, unit, _ in METRICS:
        row = f"{caption + ' (' + unit + ')':<{caption_width}}  "
        row += "  ".join(f"{cells[(key, c)]:<{widths[c]}}" for c in columns)
        rb, rw = ratio(table, key, "tarvelin", "bare"), ratio(table, key, "tarvelin", "workrave")
        if key in NO_RATIO:
            rb = rw = None
        row += f"  {rb:5.2f}" if rb is not None else "      —"
        row += f"  {rw:9.2f}" if rw is not None else "          —"
        print(row)
    print()
    print("Medians (min–max) of the rounds; ratios are Tarvelin's median over the other's.")
    print("¹ Tarvelin: its settings window; bare: its window; Workrave: its timer window; Safe Eyes")
    print("  shows no window at start: the time until its RPC server answers.")
    print("² Tarvelin: the first change the one-second step makes to the settings page's break meter;")
    print("  bare: the page's first one-second tick.")
    print("³ Tarvelin: lock_engage called by the main page; Workrave: its Rest break (D-Bus")
    print("  ControlInterface.RestBreak); Safe Eyes: take_break over its RPC. Each puts one window")
    print("  on each of the two monitors. Lock memory is measured "
          f"{SETTLE_SECONDS:.0f} s after the windows are up.")
    print("⁴ CPU the rest of the machine used meanwhile (cores busy on average): other load makes")
    print("  the times noisy, and PSS shifts with whatever else maps the same libraries.")
    print(f"⁵ Over {timing['lock_cpu']} s, one verse rotation period (one rotation falls in it), "
          "given per 10 s.")
    print("⁶ Both lock pages with their timers stopped and every animation paused, over 10 s: the")
    print("  floor of a lock that shows nothing new.")
    print("⁷ Tarvelin: the lock windows opened hidden with the payload by lock_prepare 3 s before the")
    print("  engage, as the decision step does 5 s before a due prayer or break; the engage only")
    print("  shows them.")
    print(f"⁸ From the engage's first {timing['lock_cpu']} s on to the end of the glow's sweep there and back")
    print(f"  ({DRIFT_PERIOD_SEC} s, two rotations): where it moves slowly it is held over several ticks.")
    print("⁹ Tarvelin: a lock started by hand (a test, break now), which only the settings window")
    print("  offers: engaged with that window shown, which keeps the lock windows open hidden")
    print("  meanwhile, their pages loaded without a lock (none while it is hidden); the engage")
    print("  hands them its payload and shows them.")
    print(f"¹⁰ Tarvelin: what stands between the lock and its floor, each over {timing['lock_cpu']} s with one")
    print("  rotation in it, on a lock of its own at the end of the run: first the glow hidden")
    print("  (display: none), then also the verse's entrance and the rotation's colour transitions")
    print("  off. What is left above the frozen floor is the clock's tick (and the rotation's one")
    print("  render of the new verse).")
    if timing["first"] != 30:
        print(f"Quick run: memory at {timing['first']} s and {timing['second']} s, "
              f"CPU over {timing['second'] - timing['first']} s and {timing['lock_cpu']} s.")


def print_strip(strip, folder, png):
    """The screens of both monitors from the engage until both lock pages painted."""
    frames = strip.get("frames") or []
    print(f"Screens of both monitors every ~20 ms from lock_engage until both lock pages painted (round 1,")
    print(f"a second lock; windows mapped at {fmt(strip.get('mapped_ms'), 'ms')} ms, pages painted at "
          f"{fmt(strip.get('first_painted_ms'), 'ms')} and {fmt(strip.get('painted_ms'), 'ms')} ms). Per frame: ms after")
    print("the engage, the lightest pixel's luma (0–255), the share of pixels lighter than mid-grey:")
    cells = [f"{f['ms']:5.0f} ms {f['luma']:3d} {f['light'] * 100:5.1f} %" for f in frames]
    for i in range(0, len(cells), 5):
        print("  " + "   ".join(cells[i:i + 5]))
    unlit = [f["luma"] for f in frames if f["light"] == 0]
    most_light = max((f["light"] for f in frames), default=0)
    print(f"  frames with no light pixel: {len(unlit)} of {len(frames)}, lightest luma {max(unlit, default=0)} "
          f"(the lock's darkest colour #050b1c is luma 10); at most {most_light * 100:.1f} % of the pixels light in any")
    print("  frame (the lock's text is about 1 %; GTK's grey, WebKit's white or the page's light body colour")
    print("  on a monitor would be 40 % and more)")
    shown = frames[:: max(1, len(frames) // 40)]
    if frames and shown[-1] is not frames[-1]:
        shown.append(frames[-1])
    labels = []
    for f in shown:
        path = os.path.join(folder, f"frame-{f['n']:03d}.ppm")
        if os.path.exists(path):
            labels += ["-label", f"{f['ms']:.0f} ms", path]
    if labels:
        done = subprocess.run(["montage", *labels, "-tile", "6x", "-geometry", "+4+4", "-background", "#808080",
                               png], capture_output=True, text=True)
        print(f"  strip: {png}" if done.returncode == 0 else f"  no strip: {done.stderr[-300:]}")


def targets(table, find_asset):
    def med(key, subject):
        s = table[key].get(subject)
        return s["median"] if s else None

    lines = []

    def check(name, value, limit, text):
        if value is None or limit is None:
            lines.append(f"  [ n/a ] {name}: {text}")
        else:
            lines.append(f"  [{'holds' if value <= limit else ' miss'}] {name}: {text}")

    rss, rss_bare = med("rss30_kib", "tarvelin"), med("rss30_kib", "bare")
    pss, pss_bare = med("pss30_kib", "tarvelin"), med("pss30_kib", "bare")
    check("resident memory, hidden, 30 s ≤ 0.8 × bare (RSS)", rss,
          rss_bare * 0.8 if rss_bare else None,
          f"{fmt(rss, 'MiB')} MiB vs limit {fmt(rss_bare * 0.8 if rss_bare else None, 'MiB')} MiB"
          f" (PSS {fmt(pss, 'MiB')} vs {fmt(pss_bare * 0.8 if pss_bare else None, 'MiB')})")
    cpu, cpu_bare, cpu_wr = med("idle_cpu_s", "tarvelin"), med("idle_cpu_s", "bare"), med("idle_cpu_s", "workrave")
    check("idle CPU, hidden, 60 s ≤ bare", cpu, cpu_bare,
          f"{fmt(cpu, 's')} vs {fmt(cpu_bare, 's')} CPU-s; Workrave {fmt(cpu_wr, 's')}"
          + (f" ({cpu / cpu_wr:.1f} × Workrave)" if cpu and cpu_wr else ""))
    v = med("prepared_rendered_ms", "tarvelin")
    cold = med("engage_rendered_ms", "tarvelin")
    check("engage → both lock pages painted ≤ 250 ms (a due lock, prepared)", v, 250,
          f"{fmt(v, 'ms')} ms (not prepared: {fmt(cold, 'ms')} ms)")
    v = med("shown_rendered_ms", "tarvelin")
    check("engage → both lock pages painted ≤ 400 ms (by hand, settings window shown)", v, 400,
          f"{fmt(v, 'ms')} ms")
    v = med("engage_mapped_ms", "tarvelin")
    vp = med("prepared_mapped_ms", "tarvelin")
    check("engage → both lock windows mapped ≤ 50 ms", max(v, vp) if v is not None and vp is not None else v, 50,
          f"{fmt(v, 'ms')} ms (prepared: {fmt(vp, 'ms')} ms)")
    v = med("lock_added_uss_kib_per_window", "tarvelin")
    vp = med("lock_added_pss_kib_per_window", "tarvelin")
    vr = med("lock_added_rss_kib_per_window", "tarvelin")
    check("memory added per lock window ≤ 30 MiB (USS)", v, 30,
          f"{fmt(v, 'MiB')} MiB (PSS {fmt(vp, 'MiB')} MiB, RSS {fmt(vr, 'MiB')} MiB)")
    v = med("lock_cpu_s", "tarvelin")
    floor = med("lock_floor_cpu_s", "tarvelin")
    period = med("lock_cpu_period_s", "tarvelin")
    check("CPU with two lock windows up, a verse rotation included ≤ 2.0 CPU-s / 10 s", v, 2.0,
          f"{fmt(v, 's')} CPU-s, over the glow's {DRIFT_PERIOD_SEC} s {fmt(period, 's')}"
          f" (frozen pages {fmt(floor, 's')}; on the way to 0.5)")
    no_glow, no_rotation = med("lock_no_glow_cpu_s", "tarvelin"), med("lock_no_rotation_cpu_s", "tarvelin")
    if None not in (v, no_glow, no_rotation, floor):
        lines.append(f"  between the lock and its floor: the glow {v - no_glow:.2f}, the rotation's animations "
                     f"{no_glow - no_rotation:.2f}, the clock's tick {no_rotation - floor:.2f} CPU-s / 10 s")
    for key, name in (("start_mapped_ms", "start → settings window mapped"),
                      ("start_step_ms", "start → first decision step")):
        v, b = med(key, "tarvelin"), med(key, "bare")
        check(f"{name} ≤ 1.2 × bare", v, b * 1.2 if b else None,
              f"{fmt(v, 'ms')} ms vs limit {fmt(b * 1.2 if b else None, 'ms')} ms")
    if find_asset and find_asset.get("per_call_us"):
        calls = sorted(find_asset["per_call_us"])
        lines.append(f"  find_asset({find_asset['path']}): {calls[len(calls) // 2]:.0f} µs per call "
                     f"(repetitions {', '.join(f'{c:.0f}' for c in find_asset['per_call_us'])}; "
                     f"{find_asset['stored_bytes']:.0f} B stored, {find_asset['plain_bytes']:.0f} B plain)")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder with the bench targets")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="short windows, for trying the bench")
    parser.add_argument("--lock-only", action="store_true",
                        help="only Tarvelin's lock figures (idle windows of a few seconds, no start)")
    parser.add_argument("--subjects", default="bare,tarvelin,workrave,safeeyes")
    parser.add_argument("--out", required=True, help="results file (JSON)")
    args = parser.parse_args()

    display = os.environ["DISPLAY"]
    args.build = os.path.abspath(args.build)
    # The lock's CPU window is one verse rotation period of the engaged payload.
    timing = {"first": 30, "second": 90, "lock_cpu": LOCK_ROTATION_SEC}
    if args.quick:
        timing = {"first": 8, "second": 16, "lock_cpu": LOCK_ROTATION_SEC}
    if args.lock_only:
        timing = {"first": 3, "second": 5, "lock_cpu": LOCK_ROTATION_SEC}
        args.subjects = "tarvelin"
    all_subjects = {
        "bare": BareWindow(os.path.join(args.build, "tarvelin_bench_bare_window")),
        "tarvelin": Tarvelin(os.path.join(args.build, "tarvelin"),
                             os.path.join(args.build, "tarvelin_bench_screen_strip")),
        "workrave": Workrave(),
        "safeeyes": SafeEyes(),
    }
    subjects = [all_subjects[k] for k in args.subjects.split(",")]

    watcher = XWatcher(display)
    desk = DeskLoop(display)
    strip_folder = tempfile.mkdtemp(prefix="tarvelin-bench-strip-")
    rounds, failures = [], []
    started = datetime.datetime.now(datetime.timezone.utc)
    try:
        for number in range(1, args.rounds + 1):
            # Each round starts with the next subject, so none always runs first.
            shift = (number - 1) % len(subjects)
            for subject in subjects[shift:] + subjects[:shift]:
                record = {"subject": subject.key, "round": number}
                t = time.monotonic()
                print(f"round {number}: {subject.title} …", file=sys.stderr, flush=True)
                if not args.lock_only:
                    try:
                        record.update(start_phase(subject, display, watcher))
                    except (RunFailed, OSError) as e:
                        # The start's figures are lost; the resident run is a start of its own.
                        record["start_error"] = str(e)
                        failures.append(f"round {number} {subject.key}, start: {e}")
                        print(f"  start failed: {e}", file=sys.stderr, flush=True)
                try:
                    if subject.key == "bare":
                        resident_phase_without_lock(subject, display, watcher, timing, record)
                    else:
                        strip = strip_folder if number == 1 else None
                        resident_phase(subject, display, watcher, timing, strip, record)
                except (RunFailed, OSError) as e:
                    record["error"] = str(e)
                    failures.append(f"round {number} {subject.key}: {e}")
                    print(f"  failed: {e}", file=sys.stderr, flush=True)
                for failed in record.get("failed_figures", []):
                    failures.append(f"round {number} {subject.key}, figure {failed}")
                record["seconds"] = time.monotonic() - t
                rounds.append(record)
    finally:
        desk.close()
        watcher.close()

    find_asset = find_asset_figure(os.path.join(args.build, "tarvelin_bench_find_asset"))
    table = summarise(rounds, subjects)
    print()
    print_table(table, subjects, timing)
    print()
    print("Targets (printed, never asserted):")
    target_lines = targets(table, find_asset)
    for line in target_lines:
        print(line)
    strip_png = os.path.splitext(os.path.abspath(args.out))[0] + "-strip.png"
    for record in rounds:
        if record.get("strip"):
            print()
            print_strip(record["strip"], strip_folder, strip_png)
            break
    shutil.rmtree(strip_folder, ignore_errors=True)
    if failures:
        print()
        print("Failed runs and figures:")
        for f in failures:
            print("  " + f)

    versions = {}
    for package in ("workrave", "safeeyes", "libwebkit2gtk-4.1-0", "libgtk-3-0"):
        versions[package] = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                           capture_output=True, text=True).stdout
    results = {
        "started": started.isoformat(timespec="seconds"),
        "machine": {"cpus": os.cpu_count(), "kernel": platform.release()},
        "versions": versions,
        "timing": timing,
        "rounds": rounds,
        "summary": table,
        "find_asset": find_asset,
        "targets": target_lines,
    }
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1, ensure_ascii=False)
    print()
    print(f"Raw numbers: {args.out}")


if __name__ == "__main__":
    main()
