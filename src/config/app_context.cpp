/*
 * Builds the whole context from constants and the page tables, one step after another; the first
 * step to fail returns its error at once, so a caller gets a complete context or none.
 */
#include "config/app_context.hpp"

namespace tarvelin::config {

Result<AppContext> build_app_context(assets::PageAssets tables, ContextFault fault)
{
    AppContext context;
    context.config = make_app_config();
    TRY(check_url_syntax(context.config.build.dev_url));

    context.assets = std::make_shared<const assets::EmbeddedAssets>(tables);

    auto package_info = TRY(make_package_info(fault == ContextFault::BrokenVersion ? "0.2" : VERSION));
    context.package_info = std::move(package_info);

    std::array<std::string_view, 3> broken_windows = GRANT_WINDOW_PATTERNS;
    // Pattern::compile refuses an empty pattern. The change is made to a copy, so the real table
    // stays whole.
    broken_windows[1] = "";
    auto authority = TRY(PermissionAuthority::build(fault == ContextFault::BrokenWindowPattern
            ? std::span<const std::string_view>(broken_windows)
            : std::span<const std::string_view>(GRANT_WINDOW_PATTERNS),
        GRANTED_OPERATIONS, URL_SCOPE_ALLOW));
    context.authority = std::make_shared<const PermissionAuthority>(std::move(authority));

    context.default_window_icon = assets::embedded_default_window_icon();
    return context;
}

} // namespace tarvelin::config
