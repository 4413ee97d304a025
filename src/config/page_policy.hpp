#pragma once

// The policy header the shell sends with every HTML page it serves from the embedded assets.

#include "config/asset_provider.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelin::config {

// `policy` with script hashes added to "script-src" and style hashes to "style-src". A
// directive that receives hashes is created when missing and given "'self'" ahead of them
// when it lacks it; the other directives stay as they are.
std::string policy_with_hashes(std::string_view policy, std::span<const PolicyHash> hashes);

// The header value for `path` when it is an HTML page (ends in ".html"): the configured
// policy with the page's hashes. Nothing for every other file.
std::optional<std::string> page_policy_header(
    std::string_view policy, const AssetProvider& assets, std::string_view path);

} // namespace tarvelin::config
