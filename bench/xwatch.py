"""Watches an X display for top-level windows being mapped, with the time of each map.

Every window created on the root is asked for its own structure events, so its MapNotify arrives
as the window manager maps it. Times are time.monotonic() and time.time() read as the event is
taken off the connection.
"""

import threading
import time
from dataclasses import dataclass

from Xlib import X, Xatom, display as xdisplay, error as xerror


@dataclass
class MapEvent:
    window: int
    name: str
    mono: float
    wall: float
    late: bool  # already mapped when first seen; the time is when it was seen


class XWatcher:
    def __init__(self, display_name):
        self._display = xdisplay.Display(display_name)
        # A window may be gone before it is asked for its events; that is no fault here.
        self._display.set_error_handler(lambda *args: None)
        self._root = self._display.screen().root
        self._root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._net_wm_name = self._display.intern_atom("_NET_WM_NAME")
        self._utf8 = self._display.intern_atom("UTF8_STRING")
        self._lock = threading.Condition()
        self._maps = []
        self._stop = False
        self._display.sync()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True

    def _name(self, window):
        try:
            prop = window.get_full_property(self._net_wm_name, self._utf8)
            if prop and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
            name = window.get_wm_name()
            if isinstance(name, bytes):
                return name.decode("latin-1")
            return name or ""
        except xerror.XError:
            return ""

    def _record(self, window, late):
        mono, wall = time.monotonic(), time.time()
        event = MapEvent(window.id, self._name(window), mono, wall, late)
        with self._lock:
            self._maps.append(event)
            self._lock.notify_all()

    def _run(self):
        while not self._stop:
            try:
                event = self._display.next_event()
            except Exception:  # the display went away
                return
            try:
                if event.type == X.CreateNotify and event.parent == self._root:
                    window = event.window
                    window.change_attributes(event_mask=X.StructureNotifyMask | X.PropertyChangeMask)
                    self._display.sync()
                    attrs = window.get_attributes()
                    if attrs.map_state == X.IsViewable:
                        self._record(window, True)
                elif event.type == X.MapNotify and event.window != self._root:
                    self._record(event.window, False)
                elif event.type == X.PropertyNotify and event.atom in (self._net_wm_name, Xatom.WM_NAME):
                    name = self._name(event.window)
                    with self._lock:
                        for m in self._maps:
                            if m.window == event.window.id and not m.name:
                                m.name = name
                        self._lock.notify_all()
            except xerror.XError:
                continue

    def wait_maps(self, name, count, after_mono, timeout):
        """The first `count` maps of windows titled `name` at or after `after_mono`."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [m for m in self._maps if m.name == name and m.mono >= after_mono]
                seen, unique = set(), []
                for m in found:
                    if m.window not in seen:
                        seen.add(m.window)
                        unique.append(m)
                if len(unique) >= count:
                    return unique[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    return unique
                self._lock.wait(min(left, 0.05))
