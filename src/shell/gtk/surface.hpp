#pragma once

// How a window meets its display: where it goes, how it stays above the others, takes the
// keyboard and is held in place. Each kind of display has its own surface, picked once for a
// window when it is built, from the kind found once when the display opened. The window asks
// GTK itself for what every kind shares; its surface adds what its kind needs. Main thread only.

#include "shell/shell.hpp"

#include <functional>
#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkRGBA GdkRGBA;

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

    // Takes the keyboard and pointer for the window where a client can hold them; elsewhere
    // the window has what the display gives it.
    virtual void grab_input() = 0;

    // Puts a window that must stay where it was placed back there, over the others.
    virtual void hold() = 0;

    // Before the window goes: gives back what it holds.
    virtual void release() = 0;

    // Once shown: the window is painted in `colour` before GTK first draws, where the display
    // can do so.
    virtual void paint(const GdkRGBA& colour) = 0;
};

// Before the window is realized: the surface for its display and its options. While
// `stands_aside` answers true, a held window does not put itself back over the others.
std::unique_ptr<Surface> make_surface(
    DisplayServer display, GtkWidget* window, const WindowOptions& options, std::function<bool()> stands_aside = {});

// One per kind, each in its own file.
std::unique_ptr<Surface> make_x11_surface(GtkWidget* window);
std::unique_ptr<Surface> make_x11_lock_surface(GtkWidget* window, std::function<bool()> stands_aside);
std::unique_ptr<Surface> make_wayland_surface(GtkWidget* window, const WindowOptions& options);

} // namespace tarvelin::shell::gtk
