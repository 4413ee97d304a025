#include "config/grants.hpp"

#include <algorithm>

namespace tarvelin::config {

const std::array<std::string_view, 3> GRANT_WINDOW_PATTERNS = { "lock-*", "main", "toast" };

const std::array<std::string_view, 125> GRANTED_OPERATIONS = {
    // application information
    "app|version",
    "app|name",
    "app|identifier",
    "app|shell_version",
    "app|bundle_type",
    "app|supports_multiple_windows",
    "app|register_listener",
    "app|remove_listener",
    // events
    "event|listen",
    "event|unlisten",
    "event|emit",
    "event|emit_to",
    // images
    "image|new",
    "image|from_bytes",
    "image|from_path",
    "image|rgba",
    "image|size",
    // menus
    "menu|new",
    "menu|append",
    "menu|prepend",
    "menu|insert",
    "menu|remove",
    "menu|remove_at",
    "menu|items",
    "menu|get",
    "menu|popup",
    "menu|create_default",
    "menu|set_as_app_menu",
    "menu|set_as_window_menu",
    "menu|set_as_macos_window_menu",
    "menu|set_as_macos_help_menu",
    "menu|text",
    "menu|set_text",
    "menu|is_enabled",
    "menu|set_enabled",
    "menu|set_accelerator",
    "menu|is_checked",
    "menu|set_checked",
    "menu|set_icon",
    // paths
    "path|resolve_directory",
    "path|resolve",
    "path|normalize",
    "path|join",
    "path|dirname",
    "path|extname",
    "path|basename",
    "path|is_absolute",
    // resources
    "resources|close",
    // tray
    "tray|new",
    "tray|get_by_id",
    "tray|remove_by_id",
    "tray|set_icon",
    "tray|set_menu",
    "tray|set_tooltip",
    "tray|set_title",
    "tray|set_visible",
    "tray|set_temp_dir_path",
    "tray|set_icon_as_template",
    "tray|set_icon_with_as_template",
    "tray|set_show_menu_on_left_click",
    // web views
    "webview|list",
    "webview|position",
    "webview|size",
    "webview|toggle_devtools",
    // windows: queries
    "window|list",
    "window|scale_factor",
    "window|inner_position",
    "window|outer_position",
    "window|inner_size",
    "window|outer_size",
    "window|is_fullscreen",
    "window|is_minimized",
    "window|is_maximized",
    "window|is_focused",
    "window|is_decorated",
    "window|is_resizable",
    "window|is_maximizable",
    "window|is_minimizable",
    "window|is_closable",
    "window|is_visible",
    "window|is_enabled",
    "window|is_always_on_top",
    "window|title",
    "window|theme",
    "window|current_monitor",
    "window|primary_monitor",
    "window|monitor_from_point",
    "window|available_monitors",
    "window|cursor_position",
    "window|activity_name",
    "window|scene_identifier",
    // windows: changes
    "window|toggle_maximize",
    "window|show",
    "window|hide",
    "window|close",
    "window|set_focus",
    "window|set_always_on_top",
    "window|set_fullscreen",
    "window|start_dragging",
    // autostart
    "autostart|enable",
    "autostart|disable",
    "autostart|is_enabled",
    // log
    "log|log",
    // URL opener
    "opener|open_url",
    "opener|reveal_item_in_dir",
    // process
    "process|restart",
    // store
    "store|load",
    "store|get_store",
    "store|set",
    "store|get",
    "store|has",
    "store|delete",
    "store|clear",
    "store|reset",
    "store|keys",
    "store|values",
    "store|entries",
    "store|length",
    "store|reload",
    "store|save",
    // updater
    "updater|check",
    "updater|download",
    "updater|install",
    "updater|download_and_install",
    "updater|cancel",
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
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail))
        return false;
    text = text.substr(head.size(), text.size() - head.size() - tail.size());
    // With stars as the only wildcard, taking each inner run at its leftmost place is exact.
    for (size_t i = 1; i + 1 < m_parts.size(); ++i) {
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
    if (allowed && !open_with)
        return {};
    return fail("not allowed to open url " + std::string(url));
}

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
