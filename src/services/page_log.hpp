#pragma once

// Log records sent by pages.

#include "shell/shell.hpp"

#include <string_view>

namespace tarvelin::services {

// Target of every record a page sends.
inline constexpr std::string_view PAGE_LOG_TARGET = "webview";

// "error", "warn", "info", "debug" or "trace".
Result<shell::LogLevel> page_log_level(std::string_view name);

} // namespace tarvelin::services
