#pragma once

#include "commands/app.hpp"

#include <chrono>
#include <string_view>

namespace tarvelin::commands {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// The main page's channel on which the back end says that an emergency record was stored.
inline constexpr std::string_view EMERGENCY_CHANNEL = "lock-emergency";
// A hidden lock page's channel: the payload it is to show, handed over before it is shown.
inline constexpr std::string_view HANDED_PAYLOAD_CHANNEL = "lock-payload";

// How long a command waits for the shell to free a destroyed window's label.
inline constexpr std::chrono::milliseconds LABEL_FREE_POLL { 10 };
inline constexpr std::chrono::milliseconds LABEL_FREE_WAIT { 1000 };

// Waits until no window carries `label`, at most LABEL_FREE_WAIT; true when it is free.
bool wait_until_label_free(const App& app, std::string_view label);

} // namespace tarvelin::commands
