#pragma once

// Screen-lock windows on X11, held the way screen lockers hold theirs: override-redirect, so
// the window manager can neither move, minimise, hide nor send them to another desktop, with
// the keyboard and pointer grabbed, and put back at once when another client unmaps, moves or
// covers them. The lock windows' surface on X11 works through these, as do the covers a
// program puts up when it starts during a lock. Main thread only.

#include "shell/rect.hpp"

#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace tarvelin::shell::gtk::x11_lock {

// Places are in X pixels (the shell's physical pixels).

// Before the window is first mapped: takes it out of the window manager's hands and asks to
// hear of its visibility, so a window put over it can be answered at once.
void prepare(GtkWidget* window);

// Connects the handlers that answer an unmap, a move or a covering window at once.
void watch(GtkWidget* window, const std::optional<Rect>* placement);

// Maps the window again if another client unmapped it, moves it back to its placement and
// raises it; takes the keyboard and pointer while it has the input focus and nobody holds them.
void hold(GtkWidget* window, const std::optional<Rect>& placement);

// Gives the window the input focus and grabs the keyboard and pointer for it.
void take_input(GtkWidget* window);

// take_input, unless the keyboard and pointer are already held.
void claim_input(GtkWidget* window);

// Whether the input focus is in the window.
bool has_input_focus(GtkWidget* window);

// Before the window goes: lets go of the keyboard and pointer.
void let_go(GtkWidget* window);

} // namespace tarvelin::shell::gtk::x11_lock
