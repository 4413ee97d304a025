"""The lock screen in the real program: engaged from the page, shown on both monitors, escaped
with a real press and hold of the pointer on its control.

The store schedules nothing (one disabled prayer, no break rule), so the only lock is the
test's own; the settings page's decision step still runs and takes the escape's record.
"""
# ctest-timeout: 240

import json
import os
import shutil
import subprocess
import time
import unittest

from harness import (
    IDENTIFIER,
    Program,
    artifact_path,
    lock_labels,
    main,
    quiet_data_home,
    screenshot,
    wait_for,
    x_env,
)

LOCKS = ("lock-0", "lock-1")
PRAYER = "যোহর"
HOLD_MS = 1000
ROTATE_SEC = 5
BENGALI_DIGITS = str.maketrans("০১২৩৪৫৬৭৮৯", "0123456789")


def xdotool(*args):
    subprocess.run(["xdotool", *args], env=x_env(), check=True, capture_output=True)


class LockScreenTest(unittest.TestCase):
    def setUp(self):
        self.data_home = quiet_data_home()
        self.addCleanup(shutil.rmtree, self.data_home, True)

    def stored(self):
        with open(os.path.join(self.data_home, IDENTIFIER, "settings.json"), encoding="utf-8") as f:
            return json.load(f)

    def engage(self, app):
        now = app.eval("return Date.now()")
        ends_at = now + 600000
        payload = json.dumps({
            "kind": "prayer", "prayerName": PRAYER, "startsAt": now, "endsAt": ends_at,
            "verseRotateSec": ROTATE_SEC, "emergencyHoldMs": HOLD_MS,
        })
        self.assertEqual(app.invoke("lock_engage", {"payload": payload}), 2)
        self.assertEqual(lock_labels(app), list(LOCKS))
        for label in LOCKS:
            app.wait_for_window(label)
            app.wait_until("return document.querySelector('.lock .esc') !== null", label=label, timeout=20)
        return ends_at

    def escape_screen_point(self, app, label):
        """The middle of the escape control in root-window pixels."""
        return app.eval(
            "const r = document.querySelector('.esc').getBoundingClientRect();"
            "return [Math.round(window.screenX + (r.left + r.width / 2) * devicePixelRatio),"
            "        Math.round(window.screenY + (r.top + r.height / 2) * devicePixelRatio)];",
            label=label,
        )

    def press_escape(self, app, label):
        x, y = self.escape_screen_point(app, label)
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        xdotool("mousedown", "1")
        return time.monotonic()

    def short_press(self, app, label, seconds):
        """Presses the real pointer on the control and lets go after `seconds`; whether the
        control showed the hold meanwhile (watched in the page, so a slow poll misses nothing)."""
        app.eval(
            "window.__held = false;"
            "const esc = document.querySelector('.esc');"
            "new MutationObserver(() => { if (esc.classList.contains('holding')) window.__held = true; })"
            "  .observe(esc, { attributes: true, attributeFilter: ['class'] });"
            "return true;",
            label=label,
        )
        pressed = self.press_escape(app, label)
        try:
            time.sleep(max(0.0, seconds - (time.monotonic() - pressed)))
        finally:
            xdotool("mouseup", "1")
        return app.eval("return window.__held", label=label)

    def full_hold(self, app, label):
        """Keeps the real pointer down on the control until the lock windows are gone."""
        pressed = self.press_escape(app, label)
        try:
            gone = wait_for(lambda: lock_labels(app) == [], HOLD_MS / 1000 + 5, 0.05)
            print(f"lock windows gone {time.monotonic() - pressed:.2f} s after the press "
                  f"(hold {HOLD_MS} ms)")
        finally:
            xdotool("mouseup", "1")
        self.assertTrue(gone, lock_labels(app))

    def test_both_monitors_show_the_same_verses_and_countdown(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            self.assertEqual(len(app.monitors()), 2)
            self.engage(app)

            for label in LOCKS:
                count = app.wait_until(
                    "return document.querySelector('.lock .lk-count')?.textContent", label=label, timeout=10)
                pill = app.eval("return document.querySelector('.lk-pill').textContent", label=label)
                print(f"{label}: countdown {count}, pill {pill}")
                self.assertRegex(count, r"^[০-৯]{2}:[০-৯]{2}$")
                minutes, secs = (int(part.translate(BENGALI_DIGITS)) for part in count.split(":"))
                self.assertTrue(9 * 60 + 30 <= minutes * 60 + secs <= 10 * 60, count)
                self.assertEqual(pill, f"{PRAYER}-এর সময়")
                # The slow background drift moves with the clock, a step a second where it is
                # fast and held over a few seconds at the slow start of its sweep; the verse's
                # entrance keeps the full rate.
                rates = app.eval("return Object.fromEntries(document.getAnimations()"
                                 ".filter((a) => a.animationName).map((a) => [a.animationName, a.frameRate]))",
                                 label=label)
                self.assertEqual(rates, {"drift": 1, "verseIn": "auto"})
                drift = ("const a = document.getAnimations().find((a) => a.animationName === 'drift');"
                         " return [a.playState, a.currentTime];")
                state, first = app.eval(drift, label=label)
                moved = wait_for(lambda: app.eval(drift, label=label)[1] > first, 6, 0.25)
                state_later, later = app.eval(drift, label=label)
                self.assertEqual((state, state_later), ("paused", "paused"))
                self.assertTrue(moved, (first, later))

            # Each window rotates on its own clock from its own mount; the order both walk is
            # the one the lock's end time gives, so what each has shown agrees item for item.
            seen = {label: [] for label in LOCKS}
            deadline = time.monotonic() + 2.5 * ROTATE_SEC
            while time.monotonic() < deadline:
                for label in LOCKS:
                    ref = app.eval("return document.querySelector('.lk-ref')?.textContent ?? ''", label=label)
                    if ref and (not seen[label] or seen[label][-1] != ref):
                        seen[label].append(ref)
                time.sleep(0.25)
            for label in LOCKS:
                print(f"{label} verse order: {' | '.join(seen[label])}")
                self.assertGreaterEqual(len(seen[label]), 2, "the verses did not rotate")
            common = min(len(s) for s in seen.values())
            self.assertEqual(seen["lock-0"][:common], seen["lock-1"][:common])
            self.assertEqual(len(set(seen["lock-0"])), len(seen["lock-0"]))

            path = screenshot(artifact_path("lock-screen-both-monitors.png"))
            print(f"screenshot: {path}")

            self.assertIsNone(app.invoke("lock_release"))
            self.assertEqual(lock_labels(app), [])

    def test_a_short_press_keeps_the_lock_and_a_full_hold_escapes_it(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            ends_at = self.engage(app)
            label = "lock-1"  # the second monitor's window, away from the focused first one

            self.assertIs(self.short_press(app, label, HOLD_MS / 1000 * 0.4), True)
            time.sleep(HOLD_MS / 1000)
            self.assertEqual(lock_labels(app), list(LOCKS))
            self.assertTrue(app.invoke("lock_is_active"))
            self.assertFalse(app.eval("return document.querySelector('.esc').classList.contains('holding')",
                                      label=label))

            self.full_hold(app, label)
            self.assertFalse(app.invoke("lock_is_active"))

            # The settings page's decision step takes the record: an override to the lock's end
            # and the name at the head of the emergency log, shown and saved.
            app.wait_until(
                f"return [...document.querySelectorAll('.logrow')].some(r => r.textContent.includes({json.dumps(PRAYER)}))",
                timeout=10,
            )
            settings = wait_for(lambda: self.stored()["settings"].get("emergencyLog") and self.stored()["settings"], 10)
            self.assertEqual(settings["overrideUntil"], ends_at)
            self.assertEqual(settings["emergencyLog"][0]["prayer"], PRAYER)
            self.assertEqual(len(settings["emergencyLog"]), 1)
            self.assertIsNone(app.invoke("lock_take_emergency"))

    def test_the_escape_leaves_the_record_for_the_taker(self):
        with Program(env={"XDG_DATA_HOME": self.data_home}) as app:
            app.wait_for_window("main")
            app.wait_until("return document.querySelector('.app') !== null")
            # Stop the settings page's timers, its decision step with them, so the record stays
            # with the back end until the test takes it.
            app.eval(
                "const last = setTimeout(() => {}, 0);"
                "for (let id = 0; id <= last + 100; id++) { clearInterval(id); clearTimeout(id); }"
                "return true;"
            )
            ends_at = self.engage(app)
            self.full_hold(app, "lock-0")
            self.assertEqual(app.invoke("lock_take_emergency"), {"until": ends_at, "prayer": PRAYER})
            self.assertIsNone(app.invoke("lock_take_emergency"))
            self.assertFalse(app.invoke("lock_is_active"))


if __name__ == "__main__":
    main()
