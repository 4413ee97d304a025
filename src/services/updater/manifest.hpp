#pragma once

// The update manifest: a JSON object with `version`, `notes`, `pub_date`, and the
// package's `url`, `signature` and optional `size` (bytes) either at the top level or per
// target under `platforms` (e.g. {"platforms": {"linux-x86_64": {"url": ..., "signature": ...}}}).
// A target's own entry wins over the top-level pair.

#include "config/app_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::services::updater {

struct Manifest {
    std::string version_text;
    config::SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url; // https only
    std::string signature; // the .minisig file as base64 text
    std::optional<uint64_t> size; // the package's byte count, when the manifest states it
};

// The parsed manifest when its version is newer than `current`, nothing when it is not.
// Fails with a text for anything malformed, also for a newer version without a package
// for `target`.
Result<std::optional<Manifest>> parse_manifest(
    std::string_view text, std::string_view target, const config::SemanticVersion& current);

} // namespace tarvelin::services::updater
