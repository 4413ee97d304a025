/*
 * Finds the running program's file through /proc, turns paths into valid UTF-8 and looks up the
 * home folder. running_program_file() builds on current_exe_path() and passes its error on.
 * path_text_lossy() walks the bytes with utf8_sequence(), which either accepts a sequence or says
 * how many bytes to replace.
 */
#include "platform/process_info.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tarvelin::platform {

namespace {

    Error errno_error(int err)
    {
        return Error { std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")" };
    }

    // Length of the valid UTF-8 sequence at the start of `s`, or 0 with `bad` set to the
    // number of bytes that one U+FFFD replaces (the longest valid beginning, at least one).
    size_t utf8_sequence(std::string_view s, size_t& bad)
    {
        auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
        unsigned char c = b(0);
        size_t need = 0;
        // Bounds for the second byte alone; the lead bytes below narrow them, and later bytes take
        // the full 0x80 to 0xBF.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c < 0x80)
            return 1;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // A lower second byte would be an overlong form of a shorter sequence; F0 below has
            // the same rule.
            if (c == 0xE0)
                lo = 0xA0;
            // Higher second bytes would encode surrogates, which UTF-8 forbids.
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            // Higher second bytes would pass U+10FFFF.
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            bad = 1;
            return 0;
        }
        for (size_t i = 1; i <= need; ++i) {
            unsigned char min = i == 1 ? lo : 0x80;
            unsigned char max = i == 1 ? hi : 0xBF;
            if (i >= s.size() || b(i) < min || b(i) > max) {
                // For E2 82 41 the check fails at index 2, so one U+FFFD stands for E2 82 and 41
                // is read afresh.
                bad = i;
                return 0;
            }
        }
        return need + 1;
    }

} // namespace

Result<std::filesystem::path> current_exe_path()
{
    std::vector<char> buffer(4096);
    while (true) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::unexpected(errno_error(errno));
        // readlink cuts a long path without an error and adds no terminator, so a completely full
        // buffer may be a cut one and is retried at twice the size.
        if (static_cast<size_t>(n) < buffer.size())
            return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::filesystem::path> running_program_file()
{
    constexpr std::string_view REPLACED_FILE_SUFFIX = " (deleted)";
    std::string path = TRY(current_exe_path()).native();
    if (path.ends_with(REPLACED_FILE_SUFFIX))
        path.resize(path.size() - REPLACED_FILE_SUFFIX.size());
    return std::filesystem::path(path);
}

std::string path_text_lossy(const std::filesystem::path& path)
{
    std::string_view s = path.native();
    std::string out;
    out.reserve(s.size());
    // Either branch drops at least one byte, so the loop ends.
    while (!s.empty()) {
        size_t bad = 0;
        size_t n = utf8_sequence(s, bad);
        if (n > 0) {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        } else {
            out.append("\xEF\xBF\xBD");
            s.remove_prefix(bad);
        }
    }
    return out;
}

std::filesystem::path home_folder()
{
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

} // namespace tarvelin::platform
