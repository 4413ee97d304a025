#pragma once

// Start-up set-up, the tray and the settings window's behaviour.

#include "commands/app.hpp"
#include "platform/autostart.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::app {

// Former names of the program's start-up entry, removed at every start.
inline constexpr std::array<std::string_view, 1> LEGACY_AUTOSTART_NAMES = { "Quenmara" };

inline constexpr std::string_view TRAY_ID = "tray";
inline constexpr std::string_view TRAY_TOOLTIP = "তারভেলিন";
inline constexpr std::string_view TRAY_OPEN_ID = "open";
inline constexpr std::string_view TRAY_OPEN_TEXT = "সেটিংস খুলুন";
inline constexpr std::string_view TRAY_QUIT_ID = "quit";
inline constexpr std::string_view TRAY_QUIT_TEXT = "অ্যাপ বন্ধ করুন";

inline constexpr std::string_view SPAWN_FAILED = "failed to spawn thread";

// Runs once on the event-loop thread after "main" exists; an error stops the start.
Result<void> setup_app(commands::App& app, const std::vector<std::string>& process_args);

// Removes each legacy start-up entry; logs each one removed. Every failure is ignored.
void remove_legacy_autostart(commands::App& app, platform::Autostart& autostart);

// The settings window, if it exists.
shell::WindowRef main_window(commands::App& app);

void on_tray_menu_event(commands::App& app, const std::string& item_id);

// The settings window's events: a close request hides it instead. While it is shown, a web
// process is kept ready for the lock windows: a lock started by hand (a test, a break now)
// comes only from there, and comes up faster without a process to start.
void on_main_window_event(shell::Shell& shell, shell::Window& window, shell::WindowEvent& event);

// A second launch's arguments and working folder, on the event-loop thread.
void on_second_instance(commands::App& app, const std::vector<std::string>& args, const std::string& working_folder);

} // namespace tarvelin::app
