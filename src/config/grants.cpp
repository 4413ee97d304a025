/*
 * Decides what a page may ask for, using fixed tables of window patterns, operations and URL
 * patterns. PermissionAuthority::build compiles the patterns through Pattern::compile and sorts
 * the operations, and admit and check_url_scope then only read the result. The free functions of
 * the same names ask one built-in authority that is created on first use and shared by the whole
 * program. A request that no rule covers gets an error that names it.
 */
#include "config/grants.hpp"

#include "commands/lock_windows.hpp"
#include "commands/toast.hpp"
#include "commands/window_labels.hpp"

#include <algorithm>
#include <string>

namespace tarvelin::config {

namespace {

    // GRANT_WINDOW_PATTERNS holds a view into this string, so it must be defined above that array,
    // as initialisation follows the order of definition, and must live as long.
    const std::string LOCK_LABEL_PATTERN = std::string(commands::LOCK_LABEL_PREFIX) + "*";

} // namespace

const std::array<std::string_view, 3> GRANT_WINDOW_PATTERNS
    = { LOCK_LABEL_PATTERN, commands::MAIN_WINDOW_LABEL, commands::TOAST_LABEL };

// Only what the page calls and the shell serves; anything else is refused by name.
const std::array<std::string_view, 13> GRANTED_OPERATIONS = {
    "app|version",
    "log|log",
    "opener|open_url",
    "process|restart",
    "store|load",
    "store|get",
    "store|set",
    "store|save",
    "updater|check",
    "updater|download_and_install",
    "updater|cancel",
    "window|show",
    "window|set_focus",
};

const std::array<std::string_view, 4> URL_SCOPE_ALLOW = { "mailto:*", "tel:*", "http://*", "https://*" };

Result<Pattern> Pattern::compile(std::string_view pattern)
{
    if (pattern.empty())
        return fail("empty pattern");
    Pattern compiled;
    compiled.m_source = std::string(pattern);
    size_t start = 0;
    for (;;) {
        size_t star = pattern.find('*', start);
        if (star == std::string_view::npos) {
            compiled.m_parts.emplace_back(pattern.substr(start));
            break;
        }
        compiled.m_parts.emplace_back(pattern.substr(start, star - start));
        start = star + 1;
    }
    return compiled;
}

bool Pattern::matches(std::string_view text) const
{
    const std::string& head = m_parts.front();
    if (m_parts.size() == 1)
        return text == head;
    const std::string& tail = m_parts.back();
    // The length test stops head and tail from sharing characters: "ab*ba" must not match "aba",
    // although that text starts with "ab" and ends with "ba".
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail))
        return false;
    text = text.substr(head.size(), text.size() - head.size() - tail.size());
    // With stars as the only wildcard, taking each inner run at its leftmost place is exact.
    for (size_t i = 1; i + 1 < m_parts.size(); ++i) {
        // For "a*b*c" against "axbyc" the middle is "xby"; "b" is found at 1 and "y" remains for
        // the second star. The empty piece between two adjacent stars is found at 0 and removes
        // nothing.
        size_t at = text.find(m_parts[i]);
        if (at == std::string_view::npos)
            return false;
        text.remove_prefix(at + m_parts[i].size());
    }
    return true;
}

Result<PermissionAuthority> PermissionAuthority::build(std::span<const std::string_view> window_patterns,
    std::span<const std::string_view> operations, std::span<const std::string_view> url_allow)
{
    PermissionAuthority authority;
    for (std::string_view source : window_patterns) {
        auto pattern = Pattern::compile(source);
        if (!pattern)
            return fail("window pattern \"" + std::string(source) + "\": " + pattern.error().message);
        authority.m_windows.push_back(std::move(*pattern));
    }
    for (std::string_view source : url_allow) {
        auto pattern = Pattern::compile(source);
        if (!pattern)
            return fail("url pattern \"" + std::string(source) + "\": " + pattern.error().message);
        authority.m_url_allow.push_back(std::move(*pattern));
    }
    authority.m_operations.assign(operations.begin(), operations.end());
    // admit uses a binary search, which needs sorted names; sorting also puts duplicates side by
    // side for the check below.
    std::ranges::sort(authority.m_operations);
    if (std::ranges::adjacent_find(authority.m_operations) != authority.m_operations.end())
        return fail("operation granted twice: " + *std::ranges::adjacent_find(authority.m_operations));
    return authority;
}

Result<PermissionAuthority> PermissionAuthority::build_builtin()
{
    return build(GRANT_WINDOW_PATTERNS, GRANTED_OPERATIONS, URL_SCOPE_ALLOW);
}

Result<void> PermissionAuthority::admit(
    std::string_view operation, std::string_view window_label, std::string_view origin) const
{
    // Passes whatever the window label and origin are; other operations need the grant, a matching
    // label and the local origin together.
    if (operation == CHANNEL_FETCH_OPERATION)
        return {};
    bool granted = std::ranges::binary_search(m_operations, operation);
    bool window_covered
        = std::ranges::any_of(m_windows, [&](const Pattern& pattern) { return pattern.matches(window_label); });
    if (granted && window_covered && origin == LOCAL_ORIGIN)
        return {};
    return fail("operation " + std::string(operation) + " not allowed");
}

Result<void> PermissionAuthority::check_url_scope(std::string_view url, std::optional<std::string_view> open_with) const
{
    bool allowed = std::ranges::any_of(m_url_allow, [&](const Pattern& pattern) { return pattern.matches(url); });
    // A named program leads to refusal even when the URL is in scope, and an empty name counts as
    // named, since only the presence of the optional is tested.
    if (allowed && !open_with)
        return {};
    return fail("not allowed to open url " + std::string(url));
}

// Concurrent first calls still build it once. The first call must come after static
// initialisation: before that the window patterns may be empty, the build would fail, and the
// authority without grants would be kept for the rest of the run.
const PermissionAuthority& builtin_authority()
{
    // The built-in data always compiles; an empty authority refuses everything should it not.
    static const PermissionAuthority authority = PermissionAuthority::build_builtin().value_or(PermissionAuthority {});
    return authority;
}

Result<void> admit(std::string_view operation, std::string_view window_label, std::string_view origin)
{
    return builtin_authority().admit(operation, window_label, origin);
}

Result<void> check_url_scope(std::string_view url, std::optional<std::string_view> open_with)
{
    return builtin_authority().check_url_scope(url, open_with);
}

} // namespace tarvelin::config
