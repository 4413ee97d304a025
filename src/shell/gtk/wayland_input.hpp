#pragma once

#include "shell/shell.hpp"

namespace tarvelin::shell::gtk {

// On a Wayland display, registers the session's input clock for the idle command in place of
// the X11 one and logs which source it reads; elsewhere does nothing. Main thread, after GTK
// is initialised and the log is started, before the application runs.
void use_wayland_input_clock(App& app);

} // namespace tarvelin::shell::gtk
