#pragma once

// The application context: everything the shell is built from, fixed at build time.
//
// Creation: `run` assembles the embedded tables (assets::embedded_page_assets()), calls
// build_app_context on the context-creation thread and waits for it. build_app_context
// returns its failures as values: an error (a window pattern or URL pattern that does not
// compile, the version text that does not parse as a semantic version, the development
// address that is not a URL) means the start has failed, and `run` ends the process with
// exit code 101 before any window exists. No step reads a file, the registry or the
// environment.
//
// Test hook: build_app_context's `fault` breaks one input on purpose (a broken window
// pattern or version text), so the failed-start path can be driven through the real code.
// The program passes ContextFault::None; how a test build asks for another is the caller's.

#include "assets/page_assets.hpp"
#include "config/app_config.hpp"
#include "config/asset_provider.hpp"
#include "config/grants.hpp"
#include "shell/result.hpp"
#include "shell/shell.hpp"

#include <memory>

namespace tarvelin::config {

struct AppContext {
    AppConfig config;
    std::shared_ptr<const AssetProvider> assets; // the shell serves every page from it
    shell::Icon default_window_icon; // for every window created without one, and the tray
    PackageInfo package_info;
    std::shared_ptr<const PermissionAuthority> authority; // grant table and URL scope
};

enum class ContextFault { None, BrokenWindowPattern, BrokenVersion };

Result<AppContext> build_app_context(assets::PageAssets tables, ContextFault fault = ContextFault::None);

} // namespace tarvelin::config
