#pragma once

// Starting with the user's session on a Linux desktop: an XDG autostart entry in the
// user's autostart folder. The entry plays the Run value; the desktop's own "disabled"
// for it (Hidden=true, or X-GNOME-Autostart-enabled=false) plays the approval record.

#include "platform/autostart.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform {

// The keys of an entry's [Desktop Entry] group, values unescaped; nothing when the text
// has no such group. Later lines of a key win.
std::optional<std::map<std::string, std::string>> parse_desktop_entry(std::string_view text);

// A desktop entry string value: backslash, line breaks and tabs escaped.
std::string escape_desktop_value(std::string_view value);

class XdgAutostart final : public Autostart {
public:
    using ExePath = std::function<Result<std::filesystem::path>()>;

    XdgAutostart(std::filesystem::path folder, ExePath exe_path, AutostartIdentity identity);

    Result<bool> set(bool on) override;
    bool enabled() override;
    bool remove_legacy(std::string_view name) override;

    // The program's entry in the folder: "<application identifier>.desktop".
    std::filesystem::path entry_file() const;
    // The entry's Exec value, unescaped: the quoted program path and the autostart
    // argument. A path that is not UTF-8 text cannot be written into an entry.
    Result<std::string> command_line() const;
    // The whole entry that set(true) writes.
    Result<std::string> entry_text() const;

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when it is unset or not absolute.
    static std::filesystem::path default_folder();

private:
    std::filesystem::path m_folder;
    ExePath m_exe_path;
    AutostartIdentity m_identity;
};

} // namespace tarvelin::platform
