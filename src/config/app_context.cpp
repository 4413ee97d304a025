#include "config/app_context.hpp"

namespace tarvelin::config {

Result<AppContext> build_app_context(assets::PageAssets tables, ContextFault fault)
{
    AppContext context;
    context.config = make_app_config();
    if (auto url = check_url_syntax(context.config.build.dev_url); !url)
        return std::unexpected(url.error());

    context.assets = std::make_shared<const assets::EmbeddedAssets>(tables);

    auto package_info = make_package_info(fault == ContextFault::BrokenVersion ? "0.2" : VERSION);
    if (!package_info)
        return std::unexpected(package_info.error());
    context.package_info = std::move(*package_info);

    std::array<std::string_view, 3> broken_windows = { "lock-*", "", "toast" };
    auto authority = PermissionAuthority::build(
        fault == ContextFault::BrokenWindowPattern ? std::span<const std::string_view>(broken_windows)
                                                   : std::span<const std::string_view>(GRANT_WINDOW_PATTERNS),
        GRANTED_OPERATIONS, URL_SCOPE_ALLOW);
    if (!authority)
        return std::unexpected(authority.error());
    context.authority = std::make_shared<const PermissionAuthority>(std::move(*authority));

    context.default_window_icon = assets::embedded_default_window_icon();
    return context;
}

} // namespace tarvelin::config
