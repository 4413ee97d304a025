#pragma once

// What the shell asks of the embedded page files.

#include "shell/page_files.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::config {

enum class PolicyHashKind { Script, Style };

struct PolicyHash {
    PolicyHashKind kind = PolicyHashKind::Script;
    std::string text; // "'sha256-…'", 53 characters
};

// Serves the embedded page files; safe to call from any thread.
class AssetProvider : public shell::PageFiles {
public:
    // Each entry: the path and its bytes as stored (compressed).
    virtual std::vector<std::pair<std::string_view, std::string_view>> list_assets() const = 0;
    virtual std::vector<PolicyHash> page_csp_hashes(std::string_view html_path) const = 0;
};

} // namespace tarvelin::config
