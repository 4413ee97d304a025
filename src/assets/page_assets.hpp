#pragma once

// The page build embedded at build time: each file Brotli-compressed in constant data, the
// policy hashes of its scripts, and the default window icon. tools/embed-assets writes the
// tables; this side only reads them.

#include "config/asset_provider.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace tarvelin::assets {

struct AssetEntry {
    std::string_view path; // "/index.html": a leading slash, forward slashes
    std::string_view stored; // Brotli stream
    std::size_t plain_size = 0;
};

struct StaticPolicyHash {
    config::PolicyHashKind kind = config::PolicyHashKind::Script;
    std::string_view text;
};

// An HTML page and the hashes of its own inline code.
struct PageHashEntry {
    std::string_view path;
    std::span<const StaticPolicyHash> hashes;
};

// Views of the three generated tables; nothing is copied.
struct PageAssets {
    std::span<const AssetEntry> assets; // ascending path order
    std::span<const StaticPolicyHash> script_hashes; // one per script, ascending path order
    std::span<const PageHashEntry> page_hashes;
};

// The generated tables of this build.
PageAssets embedded_page_assets();
// 32 × 32 straight RGBA, referenced in place.
shell::Icon embedded_default_window_icon();

// The assets object the shell serves pages from.
class EmbeddedAssets final : public config::AssetProvider {
public:
    explicit EmbeddedAssets(PageAssets tables)
        : m_tables(tables)
    {
    }

    // Decodes afresh on every call; nothing for a path that is not an exact match or a
    // stream that does not decode.
    std::optional<std::vector<uint8_t>> find_asset(std::string_view path) const override;
    std::vector<std::pair<std::string_view, std::string_view>> list_assets() const override;
    // The script hashes, then the page's own entries.
    std::vector<config::PolicyHash> page_csp_hashes(std::string_view html_path) const override;

private:
    PageAssets m_tables;
};

// Decodes one Brotli stream; nothing when it ends early or is corrupt.
std::optional<std::vector<uint8_t>> brotli_decode(std::string_view stored);

} // namespace tarvelin::assets
