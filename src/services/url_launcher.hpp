#pragma once

// Opens a URL with the system's default handler for its scheme.

#include "shell/result.hpp"

#include <memory>
#include <string_view>

namespace tarvelin::services {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Blocks until the handler has been started or has refused; call it off the main thread.
    virtual Result<void> open_with_default_handler(std::string_view url) = 0;
};

// The platform's launcher.
std::unique_ptr<UrlLauncher> make_system_url_launcher();

} // namespace tarvelin::services
