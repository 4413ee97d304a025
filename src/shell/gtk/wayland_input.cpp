/*
 * Picks the Wayland input clock and hands it to the application as registered state, leaving the
 * application untouched on other displays.
 */
#include "shell/gtk/wayland_input.hpp"

#include "commands/log_target.hpp"
#include "platform/input_clock_wayland.hpp"
#include "shell/log.hpp"

#include <gdk/gdkwayland.h>

namespace tarvelin::shell::gtk {

void use_wayland_input_clock(App& app)
{
    GdkDisplay* display = gdk_display_get_default();
    // Without an open display GDK gives null here.
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return;
    auto opened = platform::open_wayland_input_clock();
    app.register_state<platform::InputClock>(opened.clock);
    log_record(LogLevel::Info, commands::LOG_TARGET, "input clock: " + opened.source);
}

} // namespace tarvelin::shell::gtk
