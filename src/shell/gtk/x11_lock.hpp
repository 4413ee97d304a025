#pragma once

// Screen-lock windows on X11, held the way screen lockers hold theirs: override-redirect, so
// the window manager can neither move, minimise, hide nor send them to another desktop, with
// the keyboard and pointer grabbed, and put back at once when another client unmaps, moves or
// covers them. Other displays keep the window manager's ordinary handling. Main thread only.

#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace tarvelin::shell::gtk::x11_lock {

// Where a lock window belongs, in X pixels (the shell's physical pixels).
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Placement&) const = default;
};

// True when the window is on an X11 display.
bool applies(GtkWidget* window);

// Before the window is first mapped: takes it out of the window manager's hands and asks to
// hear of its visibility, so a window put over it can be answered at once.
void prepare(GtkWidget* window);

// Connects the handlers that answer an unmap, a move or a covering window at once.
void watch(GtkWidget* window, const std::optional<Placement>* placement);

// Maps the window again if another client unmapped it, moves it back to its placement and
// raises it; takes the keyboard and pointer while it has the input focus and nobody holds them.
void hold(GtkWidget* window, const std::optional<Placement>& placement);

// Gives the window the input focus and grabs the keyboard and pointer for it.
void take_input(GtkWidget* window);

// take_input, unless the keyboard and pointer are already held.
void claim_input(GtkWidget* window);

// Whether the input focus is in the window.
bool has_input_focus(GtkWidget* window);

// Before the window goes: lets go of the keyboard and pointer.
void let_go(GtkWidget* window);

} // namespace tarvelin::shell::gtk::x11_lock
