// Build-time embedder: turns the page build (every file of the web build's output folder)
// into a C++ source holding Brotli-compressed files, the script hashes of the page policy,
// the page hash map and the default window icon, all in constant data.
//
//   embed-assets --dist DIR --icon ICON.ico --out FILE.cpp [--depfile FILE.d]
//
// The output is rewritten only when its text changes, so a rebuild that changes nothing
// recompiles nothing.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int BROTLI_QUALITY = 11;
constexpr uint32_t ICON_SIZE = 32;

struct Asset {
    std::string path; // "/assets/index-…js"
    fs::path file;
    std::string plain;
    std::string stored;
};

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string brotli_compress(const std::string& plain)
{
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
            reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    // Prove the stream decodes back to the very bytes the hashes are taken over.
    std::string check(plain.size(), '\0');
    size_t check_size = check.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &check_size,
            reinterpret_cast<uint8_t*>(check.data()))
            != BROTLI_DECODER_RESULT_SUCCESS
        || check_size != plain.size() || check != plain)
        throw std::runtime_error("brotli round trip failed");
    return out;
}

std::string script_hash(const std::string& plain)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

uint16_t le16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t le32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(le16(bytes, at)) | static_cast<uint32_t>(le16(bytes, at + 2)) << 16;
}

// The first image of the icon file, which must be a 32 × 32 PNG, as straight RGBA.
std::vector<uint8_t> first_icon_image(const fs::path& file)
{
    std::string ico = read_file(file);
    if (ico.size() < 22 || le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0)
        throw std::runtime_error(file.string() + ": not an icon file");
    uint32_t size = le32(ico, 6 + 8);
    uint32_t offset = le32(ico, 6 + 12);
    if (offset > ico.size() || size > ico.size() - offset)
        throw std::runtime_error(file.string() + ": first image lies outside the file");
    std::string png = ico.substr(offset, size);
    if (png.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, 8) != 0)
        throw std::runtime_error(file.string() + ": first image is not stored as PNG");

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw std::runtime_error(file.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    if (image.width != ICON_SIZE || image.height != ICON_SIZE) {
        png_image_free(&image);
        throw std::runtime_error(file.string() + ": first image is not 32 x 32");
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        throw std::runtime_error(file.string() + ": " + image.message);
    return rgba;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

// As char literals for char arrays, as numbers for uint8_t ones (no narrowing either way).
enum class ByteForm { Char, Number };

void write_bytes(std::ostream& out, const uint8_t* data, size_t size, ByteForm form)
{
    for (size_t i = 0; i < size; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, form == ByteForm::Char ? "'\\x%02x'," : "0x%02x,", data[i]);
        out << (i % 16 == 0 ? "\n    " : "") << byte;
    }
    out << "\n";
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& script_hashes,
    const std::vector<std::string>& html_paths, const std::vector<uint8_t>& icon)
{
    std::ostringstream out;
    out << "// Generated by tools/embed-assets from the page build; do not edit.\n\n"
           "#include \"assets/page_assets.hpp\"\n\n"
           "namespace tarvelin::assets {\n\nnamespace {\n\n";
    for (size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].path << ": " << assets[i].stored.size() << " bytes for " << assets[i].plain.size()
            << "\nconstexpr char STORED_" << i << "[] = {";
        write_bytes(
            out, reinterpret_cast<const uint8_t*>(assets[i].stored.data()), assets[i].stored.size(), ByteForm::Char);
        out << "};\n\n";
    }
    out << "constexpr AssetEntry ASSET_TABLE[] = {\n";
    for (size_t i = 0; i < assets.size(); ++i)
        out << "    { " << quoted(assets[i].path) << ", std::string_view(STORED_" << i << ", sizeof STORED_" << i
            << "), " << assets[i].plain.size() << " },\n";
    out << "};\n\n";
    if (!script_hashes.empty()) {
        out << "constexpr StaticPolicyHash SCRIPT_HASHES[] = {\n";
        for (const std::string& hash : script_hashes)
            out << "    { config::PolicyHashKind::Script, " << quoted(hash) << " },\n";
        out << "};\n\n";
    }
    if (!html_paths.empty()) {
        out << "// No page carries inline code of its own.\n"
               "constexpr PageHashEntry PAGE_HASH_MAP[] = {\n";
        for (const std::string& path : html_paths)
            out << "    { " << quoted(path) << ", {} },\n";
        out << "};\n\n";
    }
    out << "constexpr uint8_t DEFAULT_WINDOW_ICON_RGBA[" << icon.size() << "] = {";
    write_bytes(out, icon.data(), icon.size(), ByteForm::Number);
    out << "};\n\n} // namespace\n\n"
           "PageAssets embedded_page_assets()\n{\n    return PageAssets { ASSET_TABLE, "
        << (script_hashes.empty() ? "{}" : "SCRIPT_HASHES") << ", " << (html_paths.empty() ? "{}" : "PAGE_HASH_MAP")
        << " };\n}\n\n"
           "shell::Icon embedded_default_window_icon()\n{\n    return shell::Icon { "
        << ICON_SIZE << ", " << ICON_SIZE << ", DEFAULT_WINDOW_ICON_RGBA };\n}\n\n} // namespace tarvelin::assets\n";
    return out.str();
}

std::string depfile_escape(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

void write_if_changed(const fs::path& file, const std::string& text)
{
    std::error_code ec;
    if (fs::exists(file, ec) && read_file(file) == text)
        return;
    fs::create_directories(file.parent_path());
    fs::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, file);
}

int run(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    if (argc % 2 == 0 || !options.contains("--dist") || !options.contains("--icon") || !options.contains("--out")) {
        std::cerr << "usage: embed-assets --dist DIR --icon ICON.ico --out FILE.cpp [--depfile FILE.d]\n";
        return 2;
    }
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");

    fs::path dist = options["--dist"];
    std::vector<Asset> assets;
    std::vector<fs::path> folders { dist };
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_directory())
            folders.push_back(entry.path());
        if (!entry.is_regular_file())
            continue;
        Asset asset;
        asset.path = "/" + entry.path().lexically_relative(dist).generic_string();
        asset.file = entry.path();
        assets.push_back(std::move(asset));
    }
    if (assets.empty())
        throw std::runtime_error(dist.string() + " holds no files: build the page first");
    // Ascending order of the paths' bytes: the table order and the order of the hashes.
    std::ranges::sort(assets, {}, &Asset::path);

    std::vector<std::string> script_hashes;
    std::vector<std::string> html_paths;
    for (Asset& asset : assets) {
        asset.plain = read_file(asset.file);
        asset.stored = brotli_compress(asset.plain);
        if (asset.path.ends_with(".js"))
            script_hashes.push_back(script_hash(asset.plain));
        if (asset.path.ends_with(".html"))
            html_paths.push_back(asset.path);
    }
    std::vector<uint8_t> icon = first_icon_image(options["--icon"]);

    fs::path out_file = options["--out"];
    write_if_changed(out_file, generate(assets, script_hashes, html_paths, icon));

    if (options.contains("--depfile")) {
        // The folders are listed too: adding or removing a file changes their time stamps.
        std::string deps = depfile_escape(out_file.string()) + ":";
        for (const fs::path& folder : folders)
            deps += " \\\n  " + depfile_escape(folder.string());
        for (const Asset& asset : assets)
            deps += " \\\n  " + depfile_escape(asset.file.string());
        deps += " \\\n  " + depfile_escape(options["--icon"]) + "\n";
        write_if_changed(options["--depfile"], deps);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "embed-assets: " << error.what() << "\n";
        return 1;
    }
}
