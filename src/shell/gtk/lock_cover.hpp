#pragma once

// Plain windows in the lock's colour over every monitor, for a program that starts while a
// lock runs (its earlier run died): they go up as soon as the display is open, long before
// the page can engage the lock again, and hold the keyboard and pointer as lock windows do.
// They go once the lock windows are up on every monitor, or when the lock's time is over.
// Main thread only.

#include "shell/gtk/surface.hpp"

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace tarvelin::shell::gtk {

// Covers every monitor of the display until `lock_runs` answers false or lock windows cover
// them all. `colour` is a CSS colour; `title` names the windows.
void cover_monitors_for_lock(
    DisplayServer display, std::function<bool()> lock_runs, const std::string& colour, const std::string& title);

// Marks a screen-lock window, so that a cover sees when the lock windows are up and hands
// the keyboard and pointer to one of them through its surface.
void mark_screen_lock_window(GtkWidget* window, Surface* surface);

} // namespace tarvelin::shell::gtk
