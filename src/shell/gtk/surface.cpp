/*
 * Chooses a window's surface from the display kind: stands_aside reaches only the X11 lock
 * surface, and the options are passed on only to the Wayland one.
 */
#include "shell/gtk/surface.hpp"

namespace tarvelin::shell::gtk {

std::unique_ptr<Surface> make_surface(
    DisplayServer display, GtkWidget* window, const WindowOptions& options, std::function<bool()> stands_aside)
{
    switch (display) {
    case DisplayServer::Wayland:
        return make_wayland_surface(window, options);
    case DisplayServer::X11:
        if (options.screen_lock)
            return make_x11_lock_surface(window, std::move(stands_aside));
        return make_x11_surface(window);
    // Falls to the last return, whatever screen_lock says.
    case DisplayServer::Other:
        break;
    }
    // Any other display takes ordinary windows as X11 does.
    return make_x11_surface(window);
}

} // namespace tarvelin::shell::gtk
