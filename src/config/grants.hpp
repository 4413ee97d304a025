#pragma once

// What a page may ask of the shell's services. Every page request for a service operation
// is admitted here by the command grant table before the service runs; the program's own
// commands never come here (every window may call them).
//
// Operation names have the form "service|operation", e.g. "store|load".

#include "shell/result.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::config {

// The origin of pages the shell serves from the embedded assets; every other origin is
// refused every operation.
inline constexpr std::string_view LOCAL_ORIGIN = "tarvelin://app";

// The shell's internal fetch of a queued channel message (progress events); admitted
// without the table.
inline constexpr std::string_view CHANNEL_FETCH_OPERATION = "channel|fetch";

// Window labels the grant covers, matched with `*` as any run of characters.
extern const std::array<std::string_view, 3> GRANT_WINDOW_PATTERNS;

// Every service operation the grant admits.
extern const std::array<std::string_view, 13> GRANTED_OPERATIONS;

// What the URL opener may open, with the system's default handler only.
extern const std::array<std::string_view, 4> URL_SCOPE_ALLOW;

// A compiled label or URL pattern: case-sensitive, `*` stands for any run of characters
// (the empty run included), every other character for itself.
class Pattern {
public:
    // Fails on an empty pattern.
    static Result<Pattern> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& source() const { return m_source; }

private:
    std::string m_source;
    std::vector<std::string> m_parts; // the runs around the stars, empty runs included
};

// The grant table and the URL scope, compiled. Immutable once built, so it may be asked
// from any thread.
class PermissionAuthority {
public:
    static Result<PermissionAuthority> build(std::span<const std::string_view> window_patterns,
        std::span<const std::string_view> operations, std::span<const std::string_view> url_allow);

    // The table as built into the program.
    static Result<PermissionAuthority> build_builtin();

    // Ok when `operation` is granted to a local page in a window whose label matches one of
    // the patterns; the channel fetch is always admitted. The refusal text names the operation.
    Result<void> admit(std::string_view operation, std::string_view window_label, std::string_view origin) const;

    // Ok when `url` falls within the URL scope and no particular program is named to open
    // it with. The refusal text names the URL.
    Result<void> check_url_scope(std::string_view url, std::optional<std::string_view> open_with = std::nullopt) const;

private:
    std::vector<Pattern> m_windows;
    std::vector<std::string> m_operations; // sorted
    std::vector<Pattern> m_url_allow;
};

// The built-in authority, compiled on first use; the same table the application context
// carries.
const PermissionAuthority& builtin_authority();

Result<void> admit(std::string_view operation, std::string_view window_label, std::string_view origin);
Result<void> check_url_scope(std::string_view url, std::optional<std::string_view> open_with = std::nullopt);

} // namespace tarvelin::config
