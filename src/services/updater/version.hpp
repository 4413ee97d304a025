#pragma once

// Ordering of semantic versions, for deciding whether a published version is newer.

#include "config/app_config.hpp"

#include <compare>

namespace tarvelin::services::updater {

// Precedence: major, minor, patch, then a release above its pre-releases, pre-release
// identifiers compared field by field (numbers numerically and below words). Build
// metadata takes no part.
std::strong_ordering compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b);

// A published version text: a semantic version, optionally written with a leading "v".
Result<config::SemanticVersion> parse_published_version(std::string_view text);

} // namespace tarvelin::services::updater
