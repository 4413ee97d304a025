#pragma once

// How a window meets its display: where it goes, how it stays above the others, takes the
// keyboard and is held in place. Each kind of display has its own surface, picked once for a
// window when it is built, from the kind found once when the display opened. The window asks
// GTK itself for what every kind shares; its surface adds what its kind needs. Main thread only.

#include "shell/shell.hpp"

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace tarvelin::shell::gtk {

// The kind of display GDK opened.
enum class DisplayServer { X11, Wayland, Other };

class Surface {
public:
    virtual ~Surface() = default;

    // The position or the size asked of the window, in physical pixels.
    virtual void move(int x, int y) = 0;
    virtual void resize(int width, int height) = 0;

    // Puts the window back above the others (what the display allows).
    virtual void raise() = 0;

    // Gives the window the keyboard (what the display allows).
    virtual void focus() = 0;
    virtual bool has_focus() = 0;

    // Puts a window that must stay where it was placed back there, over the others.
    virtual void hold() = 0;

    // Before the window goes: gives back what it holds.
    virtual void release() = 0;
};

// Before the window is realized: the surface for its display and its options.
std::unique_ptr<Surface> make_surface(DisplayServer display, GtkWidget* window, const WindowOptions& options);

// One per kind, each in its own file.
std::unique_ptr<Surface> make_x11_surface(GtkWidget* window);
std::unique_ptr<Surface> make_x11_lock_surface(GtkWidget* window);
std::unique_ptr<Surface> make_wayland_surface(GtkWidget* window, const WindowOptions& options);

} // namespace tarvelin::shell::gtk
