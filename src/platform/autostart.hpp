#pragma once

// Starting the program with the user's session: the session's own mechanism for it, the
// registry's Run value on Windows, an XDG autostart entry on a Linux desktop.

#include "shell/result.hpp"

#include <string_view>

namespace tarvelin::platform {

// The product's display name: the name of the program's own start-up entry, which the
// removal of former names never touches.
inline constexpr std::string_view AUTOSTART_NAME = "Tarvelin";

class Autostart {
public:
    virtual ~Autostart() = default;

    // Makes the session start the program with the autostart argument, or stop doing so,
    // and answers enabled() after the change.
    virtual Result<bool> set(bool on) = 0;
    // Whether the session starts this program file and the user has not switched that off.
    // Never fails: whatever cannot be read counts as not enabled.
    virtual bool enabled() = 0;
    // Removes the start-up entry of a former name of the program; true when an entry of
    // that name was removed. Failures are ignored.
    virtual bool remove_legacy(std::string_view name) = 0;
};

// What the program's start-up entry is called and runs with, which the program decides.
struct AutostartIdentity {
    std::string_view identifier {}; // the entry file's name and its icon
    std::string_view name {};
    std::string_view bengali_name {};
    std::string_view argument {}; // passed on a start with the session
};

// The session's mechanism for the running program file.
Autostart& user_autostart(const AutostartIdentity& identity);

} // namespace tarvelin::platform
