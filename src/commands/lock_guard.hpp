#pragma once

// Keeps an engaged lock's windows on top and one of them focused, against other programs.

#include "commands/app.hpp"

#include <chrono>

namespace tarvelin::commands {

inline constexpr std::chrono::milliseconds LOCK_GUARD_PERIOD { 400 };

// One pass: while a lock is active, the lock windows follow the monitors (one per monitor,
// each covering its own), every lock window is put back in place and set topmost again, and
// the first of the snapshot gets the focus when none has it.
void lock_guard_pass(const App& app);

// The thread body: wait for lock windows, sleep, pass, for ever.
[[noreturn]] void lock_window_guard(App app);

// Starts the guard on a detached thread of its own; called once by set-up.
Result<void> start_lock_window_guard(const App& app);

} // namespace tarvelin::commands
