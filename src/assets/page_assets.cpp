/*
 * Serves the embedded page files and their policy hashes straight from the constant tables. A
 * lookup searches the asset table by path, then passes the stored bytes through brotli_decode, so
 * the caller owns a fresh plain copy. The listing and the hash query do no decoding.
 */
#include "assets/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tarvelin::assets {

std::optional<std::vector<uint8_t>> brotli_decode(std::string_view stored)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    std::vector<uint8_t> out;
    // At least 1, because the loop grows by doubling and a capacity of 0 would stay 0.
    out.reserve(std::max<size_t>(stored.size(), 1));
    const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
    size_t available_in = stored.size();
    for (;;) {
        if (out.size() == out.capacity())
            out.reserve(out.capacity() * 2);
        size_t start = out.size();
        out.resize(out.capacity());
        // Taken after the resize, which may move the buffer. With a capacity of 100 filled, the
        // next turn reserves 200 and writes from offset 100.
        uint8_t* next_out = out.data() + start;
        size_t available_out = out.size() - start;
        BrotliDecoderResult result
            = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(out.size() - available_out);
        // Bytes left over after the end of the stream also count as a failure.
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::nullopt; // corrupt, or the stream ended early
    }
}

std::optional<std::vector<uint8_t>> EmbeddedAssets::find_asset(std::string_view path) const
{
    // Binary search, so the table must stay in ascending path order; it yields the first path not
    // below the wanted one, hence the equality check.
    auto it = std::ranges::lower_bound(m_tables.assets, path, {}, &AssetEntry::path);
    if (it == m_tables.assets.end() || it->path != path)
        return std::nullopt;
    return brotli_decode(it->stored);
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssets::list_assets() const
{
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    entries.reserve(m_tables.assets.size());
    for (const AssetEntry& entry : m_tables.assets)
        entries.emplace_back(entry.path, entry.stored);
    return entries;
}

std::vector<config::PolicyHash> EmbeddedAssets::page_csp_hashes(std::string_view html_path) const
{
    std::vector<config::PolicyHash> hashes;
    for (const StaticPolicyHash& hash : m_tables.script_hashes)
        hashes.push_back({ hash.kind, std::string(hash.text) });
    // A page without an entry gets the script hashes alone.
    auto page = std::ranges::find(m_tables.page_hashes, html_path, &PageHashEntry::path);
    if (page != m_tables.page_hashes.end())
        for (const StaticPolicyHash& hash : page->hashes)
            hashes.push_back({ hash.kind, std::string(hash.text) });
    return hashes;
}

} // namespace tarvelin::assets
