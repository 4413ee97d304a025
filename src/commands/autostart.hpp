#pragma once

// The autostart commands: the page's switch for starting with the user's session.

#include "platform/autostart.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

namespace tarvelin::commands {

// The mechanism registered with the application as `platform::Autostart` (tests do), else
// the session's own.
platform::Autostart& autostart_of(const shell::App& app);

// Applies the setting and answers whether autostart is in force after the change.
Result<bool> autostart_set(platform::Autostart& autostart, bool on);
// Whether autostart is in force; never fails.
bool autostart_enabled(platform::Autostart& autostart);

} // namespace tarvelin::commands
