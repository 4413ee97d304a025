#pragma once

// Window placement on a Wayland session, where a client can neither move its windows nor keep
// them above others. Windows asked to stay on top become overlay surfaces of the wlr
// layer-shell where the compositor offers it, placed by anchors and margins on their monitor;
// elsewhere a window asked to cover a monitor is made fullscreen on it, and other positions
// are left to the compositor. Main thread only.

#include "shell/shell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tarvelin::shell::gtk::wayland {

// Before the window is realized: what the options ask of its surface.
void prepare(GtkWidget* window, const WindowOptions& options);

// The position or size asked for, in logical pixels of the desktop; applied at once and kept
// for the next request.
void move(GtkWidget* window, int x, int y);
void resize(GtkWidget* window, int width, int height);

// Puts the window back above others (what the session allows).
void raise(GtkWidget* window);

// Gives the window the keyboard (what the session allows).
void present(GtkWidget* window);

// Whether the window is the one the compositor holds active.
bool has_focus(GtkWidget* window);

} // namespace tarvelin::shell::gtk::wayland
