/*
 * Checks the embedded page assets by comparing what EmbeddedAssets returns with the raw tables it
 * was built from. The fixture loads the tables and wraps them once per test; lookups, listing and
 * policy hashes are then matched against those tables, and script hashes are recomputed from the
 * decoded bytes. Other tests use small hand-made tables or damaged streams for cases the real data
 * does not contain, and the last one reads pixels of the default window icon.
 */
#include "assets/page_assets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>

using namespace tarvelin;
using namespace tarvelin::assets;

namespace {

// Builds the quoted source expression that a content security policy uses. A 32-byte digest gives
// 44 base64 characters; with the 8 of 'sha256- and the closing quote that makes the 53 checked
// further down.
std::string sha256_policy_text(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// Keeps the table's order, which lets the hash test pair script_hashes[i] with the i-th path. The
// views borrow from the tables, so these must outlive the result.
std::vector<std::string_view> script_paths(const PageAssets& tables)
{
    std::vector<std::string_view> paths;
    for (const AssetEntry& entry : tables.assets)
        if (entry.path.ends_with(".js"))
            paths.push_back(entry.path);
    return paths;
}

class EmbeddedAssetsTest : public ::testing::Test {
protected:
    // Must stay declared before assets: members are initialised in declaration order, and assets
    // is built from this one.
    PageAssets tables = embedded_page_assets();
    EmbeddedAssets assets { tables };
};

TEST_F(EmbeddedAssetsTest, EveryEntryDecodesToItsPlainSize)
{
    // With an empty table the loop below would pass without checking anything.
    ASSERT_FALSE(tables.assets.empty());
    for (const AssetEntry& entry : tables.assets) {
        auto bytes = assets.find_asset(entry.path);
        ASSERT_TRUE(bytes.has_value()) << entry.path;
        EXPECT_EQ(bytes->size(), entry.plain_size) << entry.path;
    }
}

TEST_F(EmbeddedAssetsTest, IndexIsTheHtmlPage)
{
    auto page = assets.find_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    std::string text(page->begin(), page->end());
    EXPECT_TRUE(text.starts_with("<!DOCTYPE html>")) << text.substr(0, 40);
}

TEST_F(EmbeddedAssetsTest, OnlyAnExactPathMatches)
{
    // These are near misses in case, leading slash, trailing space, length and folder form. None
    // may be normalised into a match.
    for (const char* path : { "/INDEX.html", "/Index.html", "index.html", "/assets/", "/assets", "/", "",
             "/index.html ", "/index.htm", "//index.html" })
        EXPECT_FALSE(assets.find_asset(path).has_value()) << path;
}

TEST_F(EmbeddedAssetsTest, EachCallDecodesIntoAFreshBuffer)
{
    auto first = assets.find_asset("/index.html");
    auto second = assets.find_asset("/index.html");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Both results are still alive here, so different addresses mean separate buffers.
    EXPECT_NE(first->data(), second->data());
}

TEST_F(EmbeddedAssetsTest, PathsAreAbsoluteAndInAscendingOrder)
{
    EXPECT_TRUE(std::ranges::is_sorted(tables.assets, {}, &AssetEntry::path));
    for (const AssetEntry& entry : tables.assets) {
        EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
        EXPECT_EQ(entry.path.find('\\'), std::string_view::npos) << entry.path;
    }
    auto listed = assets.list_assets();
    ASSERT_EQ(listed.size(), tables.assets.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].first, tables.assets[i].path);
        EXPECT_EQ(listed[i].second.data(), tables.assets[i].stored.data()); // borrowed, not copied
    }
}

TEST_F(EmbeddedAssetsTest, ScriptHashesAreThoseOfTheServedScriptsInPathOrder)
{
    auto paths = script_paths(tables);
    ASSERT_FALSE(paths.empty());
    ASSERT_EQ(tables.script_hashes.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // Hashes the decoded bytes, not the stored compressed ones, since a browser checks the
        // script text it runs.
        auto bytes = assets.find_asset(paths[i]);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(tables.script_hashes[i].kind, config::PolicyHashKind::Script);
        EXPECT_EQ(tables.script_hashes[i].text, sha256_policy_text(*bytes)) << paths[i];
        EXPECT_EQ(tables.script_hashes[i].text.size(), 53u);
    }
}

TEST_F(EmbeddedAssetsTest, PageCspHashesAreTheScriptHashesForAnyHtmlPath)
{
    // The second path has no entry in page_hashes and the first has an empty one, so both get the
    // script hashes and nothing more.
    for (const char* path : { "/index.html", "/other.html" }) {
        auto hashes = assets.page_csp_hashes(path);
        ASSERT_EQ(hashes.size(), tables.script_hashes.size()) << path;
        for (size_t i = 0; i < hashes.size(); ++i) {
            EXPECT_EQ(hashes[i].kind, config::PolicyHashKind::Script);
            EXPECT_EQ(hashes[i].text, tables.script_hashes[i].text);
        }
    }
    ASSERT_EQ(tables.page_hashes.size(), 1u);
    EXPECT_EQ(tables.page_hashes[0].path, "/index.html");
    EXPECT_TRUE(tables.page_hashes[0].hashes.empty());
}

TEST_F(EmbeddedAssetsTest, PageCspHashesAppendThePagesOwnEntries)
{
    static constexpr StaticPolicyHash INLINE_STYLE[] = { { config::PolicyHashKind::Style, "'sha256-inline'" } };
    static const PageHashEntry PAGES[] = { { "/a.html", INLINE_STYLE } };
    EmbeddedAssets with_inline(PageAssets { tables.assets, tables.script_hashes, PAGES });
    auto hashes = with_inline.page_csp_hashes("/a.html");
    ASSERT_EQ(hashes.size(), tables.script_hashes.size() + 1);
    // back() pins the order as well: the page's own entries follow the shared script hashes.
    EXPECT_EQ(hashes.back().kind, config::PolicyHashKind::Style);
    EXPECT_EQ(hashes.back().text, "'sha256-inline'");
}

TEST(BrotliDecode, CorruptOrTruncatedStreamsGiveNothing)
{
    PageAssets tables = embedded_page_assets();
    auto entry = std::ranges::find(tables.assets, "/index.html", &AssetEntry::path);
    ASSERT_NE(entry, tables.assets.end());
    std::string stored(entry->stored);
    ASSERT_TRUE(brotli_decode(stored).has_value());
    // Three kinds of damage: a stream cut in half, a whole stream with one byte left over, and
    // bytes that are no stream. The second shows that the decoder must use up its entire input.
    EXPECT_FALSE(brotli_decode(stored.substr(0, stored.size() / 2)).has_value());
    EXPECT_FALSE(brotli_decode(stored + "x").has_value());
    EXPECT_FALSE(brotli_decode(std::string(64, '\xff')).has_value());

    // The path matches here, so the empty result comes from the failed decoding and not from the
    // lookup.
    static const AssetEntry BROKEN[] = { { "/index.html", "\xff\xff\xff\xff", 10 } };
    EmbeddedAssets broken(PageAssets { BROKEN, {}, {} });
    EXPECT_FALSE(broken.find_asset("/index.html").has_value());
}

TEST(DefaultWindowIcon, IsThirtyTwoSquareStraightRgbaWithTransparentCorners)
{
    shell::Icon icon = embedded_default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_NE(icon.rgba, nullptr);
    // Pixels are stored row by row, four bytes each with alpha last: alpha(31, 0) reads byte 31 *
    // 4 + 3 = 127.
    auto alpha = [&](uint32_t x, uint32_t y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 0), 0);
    EXPECT_EQ(alpha(0, 31), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255); // inside the tile
    // The tile's top left is deep blue: blue well above red.
    const uint8_t* pixel = icon.rgba + (4 * 32 + 4) * 4;
    // Byte 2 is blue and byte 0 red, so swapped channels would fail here. The sum is done in int
    // and cannot wrap at 255.
    EXPECT_GT(pixel[2], pixel[0] + 40);
}

} // namespace
