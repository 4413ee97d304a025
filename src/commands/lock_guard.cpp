/*
 * Keeps an active lock's windows in front from a background thread. The thread waits until lock
 * windows are open, then sleeps one period before each pass. A pass retires stale prepared windows
 * first, then restores the lock windows' placement and focus.
 */
#include "commands/lock_guard.hpp"

#include "commands/lock_state.hpp"
#include "commands/lock_windows.hpp"
#include "commands/runtime.hpp"

#include <vector>

namespace tarvelin::commands {

void lock_guard_pass(const App& app)
{
    const auto& state = app.parts().lock_state;
    if (!state)
        return;
    // Runs before the active check, since prepared windows wait while no lock is active.
    drop_unused_prepared(app, *state);
    if (!state->is_active())
        return;
    follow_monitors(app, *state);

    bool focused = false;
    std::vector<shell::WindowRef> locks;
    for (auto& window : app.shell().list_windows()) {
        if (!is_lock_label(window->label()))
            continue;
        // A failed query counts as a window without the focus.
        if (auto has = window->has_focus(); has && *has)
            focused = true;
        locks.push_back(std::move(window));
    }
    if (locks.empty())
        return;

    for (const auto& window : locks) {
        (void)window->hold_in_place();
        (void)window->set_topmost(true);
    }
    // Skipped when any lock window has focus, so passes don't move it between monitors.
    if (!focused)
        (void)locks.front()->focus();
}

void lock_window_guard(App app)
{
    auto runtime = app.parts().runtime;
    auto state = app.parts().lock_state;
    for (;;) {
        // Nothing to guard until a lock or a prepared lock has opened its windows.
        if (state)
            state->wait_for_windows();
        // The wait above returns at once while windows are open, so this sleep paces the loop.
        runtime->sleep_for(LOCK_GUARD_PERIOD);
        lock_guard_pass(app);
    }
}

Result<void> start_lock_window_guard(const App& app)
{
    return app.parts().runtime->spawn_thread([app] { lock_window_guard(app); });
}

} // namespace tarvelin::commands
