#pragma once

// The autostart commands: the page's switch for starting with the user's session.

#include "commands/app.hpp"
#include "platform/autostart.hpp"
#include "shell/result.hpp"

namespace tarvelin::commands {

// The application's mechanism for starting with the session.
platform::Autostart& autostart_of(const App& app);

// Applies the setting and answers whether autostart is in force after the change.
Result<bool> autostart_set(platform::Autostart& autostart, bool on);
// Whether autostart is in force; never fails.
bool autostart_enabled(platform::Autostart& autostart);

} // namespace tarvelin::commands
