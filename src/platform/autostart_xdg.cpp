/*
 * Keeps the start-up setting as a desktop entry file and reads it back to tell whether it is on.
 * set(true) passes the text from entry_text to replace_file_atomically, set(false) unlinks the
 * file, and both then answer with enabled. That method parses the file and compares its Exec value
 * with command_line, so writer and reader must agree on two layers. The launcher's quoting, from
 * quote_exec_argument, stays in the compared text; the string escaping is added by
 * escape_desktop_value and taken off again by unescape_desktop_value.
 */
#include "platform/autostart_xdg.hpp"

#include "platform/file_io.hpp"
#include "platform/process_info.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace tarvelin::platform {

namespace {

    constexpr std::string_view ENTRY_GROUP = "[Desktop Entry]";

    std::string_view trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        // The carriage return is dropped only at the end, so that files with CRLF line ends parse
        // the same.
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    }

    // Undoes escape_desktop_value and also accepts \s for a space. The result must match
    // command_line exactly, or enabled reports off.
    std::string unescape_desktop_value(std::string_view value)
    {
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            // A lone backslash at the very end has nothing to escape and is kept.
            if (value[i] != '\\' || i + 1 == value.size()) {
                out.push_back(value[i]);
                continue;
            }
            switch (value[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            // An unknown escape keeps its backslash, so \$ stays \$ and a quoted Exec argument
            // survives even when the file did not double the backslash.
            default:
                out.push_back('\\');
                out.push_back(value[i]);
            }
        }
        return out;
    }

    // One argument of an Exec line, quoted: inside the quotes the characters that the
    // launcher reads specially carry a backslash, and a percent sign is doubled so that
    // it is not taken for a field code.
    std::string quote_exec_argument(std::string_view arg)
    {
        // For example /opt/a$b 5% becomes "/opt/a\$b 5%%", with the quotes included.
        std::string out = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
            if (c == '%')
                out.push_back('%');
        }
        out.push_back('"');
        return out;
    }

    // A missing key is neither false nor true, so absent switches leave the entry on. Only the
    // exact lower-case word counts, here and in is_true.
    bool is_false(const std::map<std::string, std::string>& keys, const std::string& key)
    {
        auto it = keys.find(key);
        return it != keys.end() && it->second == "false";
    }

    bool is_true(const std::map<std::string, std::string>& keys, const std::string& key)
    {
        auto it = keys.find(key);
        return it != keys.end() && it->second == "true";
    }

} // namespace

std::optional<std::map<std::string, std::string>> parse_desktop_entry(std::string_view text)
{
    std::map<std::string, std::string> keys;
    bool found = false;
    bool inside = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // The last line may lack a line break; the whole rest is then consumed, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Only the first group of this name is read; a repeated header closes it, as any other
            // group header does.
            inside = line == ENTRY_GROUP && !found;
            found = found || inside;
            continue;
        }
        size_t equals = line.find('=');
        if (!inside || equals == std::string_view::npos)
            continue;
        // The split is at the first equals sign, so a value may contain more of them. Trimming
        // comes before unescaping, which keeps spaces written as \s.
        keys[std::string(trim(line.substr(0, equals)))] = unescape_desktop_value(trim(line.substr(equals + 1)));
    }
    if (!found)
        return std::nullopt;
    return keys;
}

std::string escape_desktop_value(std::string_view value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The identity holds string views, so the text behind them must outlive this object.
XdgAutostart::XdgAutostart(std::filesystem::path folder, ExePath exe_path, AutostartIdentity identity)
    : m_folder(std::move(folder))
    , m_exe_path(std::move(exe_path))
    , m_identity(identity)
{
}

std::filesystem::path XdgAutostart::entry_file() const
{
    return m_folder / (std::string(m_identity.identifier) + ".desktop");
}

Result<std::string> XdgAutostart::command_line() const
{
    auto path = m_exe_path();
    if (!path)
        return std::unexpected(path.error());
    std::string text = path_text_lossy(*path);
    // A lossy conversion that changed anything would name a different file, so the path is refused
    // rather than written altered.
    if (text != path->native())
        return fail("the program's path is not UTF-8 text: " + text);
    return quote_exec_argument(text) + " " + std::string(m_identity.argument);
}

Result<std::string> XdgAutostart::entry_text() const
{
    auto path = m_exe_path();
    if (!path)
        return std::unexpected(path.error());
    auto command = command_line(); // also refuses a path that is not UTF-8 text
    if (!command)
        return std::unexpected(command.error());
    // TryExec takes the bare path with string escaping only, while Exec gets both layers: a $ in
    // the path is \$ after quoting and \\$ in the file.
    const std::string& program = path->native();
    // X-GNOME-Autostart-enabled=true plays the allowed approval record: an entry the user
    // once switched off is on again. TryExec lets the session skip the entry once the
    // program file is gone (the package removed), instead of failing to start it.
    return std::string(ENTRY_GROUP) + "\n" + "Type=Application\n" + "Name=" + std::string(m_identity.name) + "\n"
        + "Name[bn]=" + std::string(m_identity.bengali_name) + "\n" + "TryExec=" + escape_desktop_value(program) + "\n"
        + "Exec=" + escape_desktop_value(*command) + "\n" + "Icon=" + std::string(m_identity.identifier) + "\n"
        + "Terminal=false\n" + "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::set(bool on)
{
    if (on) {
        auto text = entry_text();
        if (!text)
            return std::unexpected(text.error());
        if (auto written = replace_file_atomically(entry_file(), *text); !written)
            return std::unexpected(written.error());
    } else if (::unlink(entry_file().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        // A missing entry or folder does not get here, because the setting is then already off.
        return fail("cannot remove " + entry_file().string() + ": " + os_error_text(errno));
    }
    return enabled();
}

bool XdgAutostart::enabled()
{
    auto text = read_file_if_exists(entry_file());
    // An unreadable file and a missing one both count as off.
    if (!text || !*text)
        return false;
    auto keys = parse_desktop_entry(**text);
    if (!keys)
        return false;
    auto command = command_line();
    auto exec = keys->find("Exec");
    // An entry left by a copy of the program at another path does not match, so it counts as off
    // until set(true) rewrites it.
    if (!command || exec == keys->end() || exec->second != *command)
        return false;
    return !is_true(*keys, "Hidden") && !is_false(*keys, "X-GNOME-Autostart-enabled");
}

bool XdgAutostart::remove_legacy(std::string_view name)
{
    // A missing entry gives false, like any other failure to remove it.
    return ::unlink((m_folder / (std::string(name) + ".desktop")).c_str()) == 0;
}

std::filesystem::path XdgAutostart::default_folder()
{
    std::filesystem::path base;
    // An empty value fails the test for a leading slash too, and falls back to the home folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = home_folder() / ".config";
    return base / "autostart";
}

} // namespace tarvelin::platform
