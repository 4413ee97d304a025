#pragma once

// What the shell asks of the embedded page files.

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
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup() const { }
    // Decoded bytes of the entry whose path equals `path` exactly ("/index.html").
    virtual std::optional<std::vector<uint8_t>> find_asset(std::string_view path) const = 0;
    // Each entry: the path and its bytes as stored (compressed).
    virtual std::vector<std::pair<std::string_view, std::string_view>> list_assets() const = 0;
    virtual std::vector<PolicyHash> page_csp_hashes(std::string_view html_path) const = 0;
};

} // namespace tarvelin::config
