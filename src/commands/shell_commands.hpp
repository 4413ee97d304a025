#pragma once

// The shell's own commands and the settings window's show routine.

#include "commands/app.hpp"
#include "platform/input_clock.hpp"

namespace tarvelin::commands {

// Seconds since the user's last input, in millisecond steps; −1 when it cannot be read.
double idle_seconds(platform::InputClock& clock);

// Shows, un-minimises and focuses "main" when it exists; failures are ignored.
void show_main_window(App& app);

// The mobile host's command; this desktop program has none.
inline constexpr std::string_view ANDROID_ONLY = "android only";

} // namespace tarvelin::commands
