#pragma once

// The screen lock's windows: one per monitor while a lock is engaged.

#include "commands/app.hpp"
#include "commands/lock_state.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::commands {

inline constexpr std::string_view LOCK_LABEL_PREFIX = "lock-";
inline constexpr std::string_view LOCK_WINDOW_URL = "index.html";
inline constexpr std::string_view LOCK_WINDOW_TITLE = "তারভেলিন";
// The darkest colour of the lock screen's background, shown until its page has painted.
inline constexpr std::string_view LOCK_WINDOW_BACKGROUND = "#050b1c";

// The largest payload a lock takes; the engine's own are far smaller.
inline constexpr size_t LOCK_PAYLOAD_MAX_BYTES = 64 * 1024;

// A window is a lock window when its label's first five bytes are the prefix.
bool is_lock_label(std::string_view label);

// How long lock windows prepared ahead wait for their engage before they are closed.
inline constexpr std::chrono::seconds LOCK_PREPARED_HOLD { 30 };

// How long after they are asked for the ready windows open (see keep_lock_windows_ready).
inline constexpr std::chrono::milliseconds LOCK_READY_AFTER { 2000 };

// While `on` (the settings window is shown), lock windows are kept open hidden with no payload
// of their own, so that a lock started there only hands them its payload and shows them. They
// open LOCK_READY_AFTER later, again after each lock or unused preparation has closed them,
// and close when `on` ends; a lock prepared by the engine takes their place.
void keep_lock_windows_ready(const App& app, bool on);

// Stores the payload, then opens one lock window per monitor unless an engaged lock still
// has its windows; windows prepared for the same monitors are shown instead, handed the
// payload first when they were prepared with another (HANDED_PAYLOAD_CHANNEL). Replies the
// count of lock windows. A payload above LOCK_PAYLOAD_MAX_BYTES is refused and changes
// nothing: an engaged lock goes on with the payload it had.
Result<uint32_t> lock_engage(App& app, LockState& state, std::string payload);

// Opens the lock windows hidden, placed and with `payload`, so that an engage soon after
// only shows them; the stored payload is left alone. Does nothing while a lock is engaged or
// when windows with that payload are ready for these monitors. Replies the count opened.
Result<uint32_t> lock_prepare(App& app, LockState& state, std::string payload);

// Whether lock windows are open for a lock, engaged or prepared; those kept ready for a lock by
// hand do not count. An engage or preparation under way counts as open.
bool lock_windows_open_for_a_lock(LockState& state);

// Closes prepared windows that no engage has shown within LOCK_PREPARED_HOLD.
void drop_unused_prepared(const App& app, LockState& state);
void lock_release(App& app, LockState& state);
// Also posts to the main window's EMERGENCY_CHANNEL once the windows are closed.
void lock_emergency(App& app, LockState& state, EmergencyRecord record);

// While a lock is engaged: opens a lock window for a monitor that has none, moves and sizes
// a window whose monitor moved or changed size, and closes the window of a monitor that is
// gone. Does nothing while an engage, release or emergency is under way.
void follow_monitors(const App& app, LockState& state);

// Destroys every lock window; failures are ignored.
void close_lock_windows(const App& app);

// The lock state's record as the page reads it: {"until":…,"prayer":…}, or null.
shell::Json emergency_reply(const std::optional<EmergencyRecord>& record);

} // namespace tarvelin::commands
