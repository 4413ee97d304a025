#pragma once

// The input clock of a Wayland session, from the session's own idle source: the
// ext-idle-notify-v1 protocol, KDE's org_kde_kwin_idle protocol, or GNOME's
// org.gnome.Mutter.IdleMonitor on the session bus, tried in that order.

#include "platform/input_clock.hpp"

#include <memory>
#include <string>

namespace tarvelin::platform {

struct WaylandInputClock {
    std::shared_ptr<InputClock> clock; // never null; without a source it reads nothing
    std::string source; // the source in use, or a note that there is none
    bool found = false; // a source answered
};

// Connects to the session's compositor ($WAYLAND_DISPLAY) and bus and picks the first source
// that answers. Call once, at start. An X11 program inside a Wayland session (Xwayland) uses
// it too: the X server there sees only the input that reaches X windows.
WaylandInputClock open_wayland_input_clock();

} // namespace tarvelin::platform
