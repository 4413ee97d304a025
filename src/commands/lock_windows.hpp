#pragma once

// The screen lock's windows: one per monitor while a lock is engaged.

#include "commands/app.hpp"
#include "commands/lock_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::commands {

inline constexpr std::string_view LOCK_LABEL_PREFIX = "lock-";
inline constexpr std::string_view LOCK_WINDOW_URL = "index.html";
inline constexpr std::string_view LOCK_WINDOW_TITLE = "তারভেলিন";
// The darkest colour of the lock screen's background, shown until its page has painted.
inline constexpr std::string_view LOCK_WINDOW_BACKGROUND = "#050b1c";

// A window is a lock window when its label's first five bytes are the prefix.
bool is_lock_label(std::string_view label);

// Stores the payload, then opens one lock window per monitor unless an engaged lock still
// has its windows. Replies the count of lock windows.
Result<uint32_t> lock_engage(App& app, LockState& state, std::string payload);
void lock_release(App& app, LockState& state);
void lock_emergency(App& app, LockState& state, EmergencyRecord record);

// While a lock is engaged: opens a lock window for a monitor that has none, moves and sizes
// a window whose monitor moved or changed size, and closes the window of a monitor that is
// gone. Does nothing while an engage, release or emergency is under way.
void follow_monitors(const App& app, LockState& state);

// Destroys every lock window; failures are ignored.
void close_lock_windows(App& app);

// The lock state's record as the page reads it: {"until":…,"prayer":…}, or null.
shell::Json emergency_reply(const std::optional<EmergencyRecord>& record);

} // namespace tarvelin::commands
