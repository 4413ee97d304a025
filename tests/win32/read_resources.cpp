// Reads the program file's resources back from this program's own file and prints them,
// one fact a line, for the runner to compare with resources.expected.

#include "platform/windows/windows_api.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Walks the running executable's own resources and prints inventory, icons, version block and
// manifest, in that order. Nested enumeration callbacks give the inventory; the other parts fetch
// raw bytes through load and decode them by hand with the small integer readers. The version data
// is read twice, once through the system's query functions and once by a recursive parser, so that
// the two can be checked against each other. A failed step prints a line and raises a shared
// counter, which main turns into the exit code.
constexpr WORD APP_ICON_GROUP = 32512;
// The inventory prints this as a decimal number: primary language 9 and sublanguage 1 give (1 <<
// 10) | 9 = 1033.
constexpr WORD RESOURCE_LANGUAGE = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

int g_failures = 0;

// The error number is the thread's last Win32 error, so it explains the failure only if the step
// that failed was a Win32 call. Call this before any other API call can overwrite it.
void fail(const char* what)
{
    std::printf("FAILED: %s (error %lu)\n", what, GetLastError());
    ++g_failures;
}

// Works per UTF-16 unit, so a character outside the basic plane gives two question marks. Pure
// ASCII output does not depend on the console's code page.
std::string narrow(std::wstring_view text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A resource id is either a number below 65536 stored in the pointer itself or a real string
// pointer. The test has to come first, as reading the number as an address would crash.
std::string id_text(LPCWSTR id)
{
    if (IS_INTRESOURCE(id))
        return std::to_string(reinterpret_cast<ULONG_PTR>(id));
    return narrow(id);
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The high half is widened before the shift; as a promoted int, a value from 0x8000 up would reach
// the sign bit.
uint32_t u32(const uint8_t* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
// PNG stores its numbers with the high byte first, unlike the resource structures: 00 00 01 00 is
// 256.
uint32_t u32be(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
        | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A view into the loaded module's memory: it is not freed and stays valid while the program runs.
// Null data means the resource was not found.
struct Blob {
    const uint8_t* data = nullptr;
    DWORD size = 0;
};

Blob load(LPCWSTR type, LPCWSTR name)
{
    HRSRC found = FindResourceExW(nullptr, type, name, RESOURCE_LANGUAGE);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (!loaded)
        return {};
    return Blob { static_cast<const uint8_t*>(LockResource(loaded)), SizeofResource(nullptr, found) };
}

// Every resource with its type, name and language.
BOOL CALLBACK on_language(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR)
{
    std::printf("resource type %s name %s language %u\n", id_text(type).c_str(), id_text(name).c_str(), language);
    return TRUE;
}

BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR)
{
    EnumResourceLanguagesW(module, type, name, on_language, 0);
    return TRUE;
}

// Returning TRUE keeps an enumeration going; FALSE from any of the three callbacks would end its
// level early.
BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR)
{
    EnumResourceNamesW(module, type, on_name, 0);
    return TRUE;
}

void print_inventory()
{
    if (!EnumResourceTypesW(nullptr, on_type, 0))
        fail("EnumResourceTypesW");
}

void print_icons()
{
    Blob group = load(RT_GROUP_ICON, MAKEINTRESOURCEW(APP_ICON_GROUP));
    // The header is three 16-bit fields, with the type at offset 2 and the image count at 4, so 6
    // bytes must be there before they are read.
    if (!group.data || group.size < 6) {
        fail("icon group 32512");
        return;
    }
    uint16_t count = u16(group.data + 4);
    std::printf("icon group %u: type %u, %u images\n", APP_ICON_GROUP, u16(group.data + 2), count);
    // Entries in a resource end in a 2-byte id, where those of an .ico file have a 4-byte offset
    // and take 16 bytes.
    constexpr DWORD ENTRY = 14;
    if (group.size < 6 + count * ENTRY) {
        fail("icon group entries");
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = group.data + 6 + i * ENTRY;
        // The field is one byte wide, so a width of 256 is stored as 0.
        unsigned width = e[0] ? e[0] : 256;
        unsigned height = e[1] ? e[1] : 256;
        uint16_t bits = u16(e + 6);
        uint32_t bytes = u32(e + 8);
        uint16_t id = u16(e + 12);
        Blob image = load(RT_ICON, MAKEINTRESOURCEW(id));
        std::string picture = "missing";
        static const uint8_t PNG[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        // The size test guards the reads that follow: 8 signature bytes, the chunk length, IHDR at
        // 12, width at 16, height at 20, depth at 24 and colour type at 25 make 26 bytes.
        if (image.data && image.size >= 26 && std::equal(PNG, PNG + 8, image.data)
            && std::string_view(reinterpret_cast<const char*>(image.data + 12), 4) == "IHDR") {
            uint8_t depth = image.data[24];
            uint8_t colour = image.data[25];
            // PNG gives the depth per channel and the icon entry gives it per pixel. Colour type 6
            // has four channels and type 2 has three, so 8-bit RGBA prints as 32.
            unsigned per_pixel = colour == 6 ? depth * 4u : colour == 2 ? depth * 3u : depth;
            picture = "PNG " + std::to_string(u32be(image.data + 16)) + "x" + std::to_string(u32be(image.data + 20))
                + " " + std::to_string(per_pixel) + " bits";
        } else if (image.data) {
            picture = "not PNG";
        }
        std::printf("icon %u: id %u, %ux%u, %u bits, %s, size %s\n", i + 1, id, width, height, bits, picture.c_str(),
            image.data && image.size == bytes ? "agrees" : "differs");
    }
}

// One node of the version block: length, value length, type, key, value, children.
struct VersionNode {
    std::wstring key;
    // Points into the block that was parsed, so a node must not outlive it.
    const uint8_t* value = nullptr;
    // Counted in 16-bit characters when type is 1 and in bytes otherwise.
    uint16_t value_length = 0;
    uint16_t type = 0;
    std::vector<VersionNode> children;
};

size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// Offsets count from base, the start of the whole block, at every depth, because the padding is
// relative to it. On success next is the node's end without padding. The minimum length of 6 makes
// each child move the position forward, so the loop ends.
bool parse_node(const uint8_t* base, size_t offset, size_t end, VersionNode& node, size_t& next)
{
    if (offset + 6 > end)
        return false;
    size_t length = u16(base + offset);
    if (length < 6 || offset + length > end)
        return false;
    size_t node_end = offset + length;
    node.value_length = u16(base + offset + 2);
    node.type = u16(base + offset + 4);
    size_t p = offset + 6;
    while (p + 2 <= node_end && u16(base + p) != 0) {
        node.key.push_back(static_cast<wchar_t>(u16(base + p)));
        p += 2;
    }
    // Skips the key's terminator and the padding. For the root, the 15 characters of
    // VS_VERSION_INFO end at 36, the terminator at 38, and the value starts at 40; its 52 bytes
    // put the first child at 92.
    p = align4(p + 2);
    size_t value_bytes = node.type == 1 ? node.value_length * 2u : node.value_length;
    if (p + value_bytes > node_end)
        return false;
    node.value = base + p;
    p = align4(p + value_bytes);
    while (p < node_end) {
        VersionNode child;
        size_t after = 0;
        if (!parse_node(base, p, node_end, child, after))
            return false;
        node.children.push_back(std::move(child));
        // A child's length leaves out the padding before its next sibling. After the last child
        // this may step past node_end, which simply ends the loop.
        p = align4(after);
    }
    next = node_end;
    return true;
}

// The count may include the terminator, so copying stops at the first zero. For a node of type 1,
// parse_node has already checked that two bytes per character fit.
std::wstring text_value(const VersionNode& node)
{
    std::wstring out;
    for (uint16_t i = 0; i < node.value_length; ++i) {
        uint16_t c = u16(node.value + 2 * i);
        if (c == 0)
            break;
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// Each half holds two 16-bit numbers, high word first: 0x00010002 and 0x00030004 give 1.2.3.4.
std::string version_text(DWORD ms, DWORD ls)
{
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "."
        + std::to_string(LOWORD(ls));
}

void print_version(const std::wstring& self)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(self.c_str(), &handle);
    if (size == 0) {
        fail("GetFileVersionInfoSizeW");
        return;
    }
    // The query results below point into this buffer, so it has to live until the last of them is
    // used.
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(self.c_str(), 0, size, block.data())) {
        fail("GetFileVersionInfoW");
        return;
    }

    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        std::printf("fixed: signature 0x%08lX, file version %s, product version %s\n", fixed->dwSignature,
            version_text(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
            version_text(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
        std::printf("fixed: flags mask 0x%lX, flags 0x%lX, os 0x%05lX, type %lu, subtype %lu\n", fixed->dwFileFlagsMask,
            fixed->dwFileFlags, fixed->dwFileOS, fixed->dwFileType, fixed->dwFileSubtype);
    } else {
        fail("VerQueryValueW \\");
    }

    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
        auto* words = static_cast<const WORD*>(value);
        // The length is in bytes and the words come in pairs of language and code page: 4 bytes
        // are one pair. Testing i + 1 keeps a lone last word from being read as a pair.
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2)
            std::printf("translation: 0x%04X, 0x%04X\n", words[i], words[i + 1]);
    } else {
        fail("VerQueryValueW Translation");
    }

    // Every string of every table, read from the block itself, each checked by the system's query.
    Blob raw = load(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
    VersionNode root;
    size_t next = 0;
    if (!raw.data || !parse_node(raw.data, 0, raw.size, root, next)) {
        fail("version block layout");
        return;
    }
    std::printf("block: %s\n", narrow(root.key).c_str());
    for (const auto& part : root.children) {
        std::printf("block: %s\n", narrow(part.key).c_str());
        if (part.key != L"StringFileInfo")
            continue;
        for (const auto& table : part.children) {
            std::printf("string table %s: %zu strings\n", narrow(table.key).c_str(), table.children.size());
            for (const auto& entry : table.children) {
                std::wstring text = text_value(entry);
                std::wstring path = L"\\StringFileInfo\\" + table.key + L"\\" + entry.key;
                // The pointer is read only after the query succeeds. Building the string stops at
                // the first zero, as text_value does, so the two compare alike.
                bool agrees = VerQueryValueW(block.data(), path.c_str(), &value, &length)
                    && std::wstring(static_cast<const wchar_t*>(value)) == text;
                std::printf("string %s = \"%s\"%s\n", narrow(entry.key).c_str(), narrow(text).c_str(),
                    agrees ? "" : " (VerQueryValue differs)");
            }
        }
    }
}

// The manifest's elements with their attributes, one a line, by path from the root.
void print_manifest()
{
    Blob manifest = load(RT_MANIFEST, MAKEINTRESOURCEW(1));
    if (!manifest.data) {
        fail("manifest 1");
        return;
    }
    std::string_view xml(reinterpret_cast<const char*>(manifest.data), manifest.size);
    std::vector<std::string> path;
    size_t p = 0;
    // A plain scan for angle brackets, not an XML parser: it relies on no comment or attribute
    // value containing one.
    while ((p = xml.find('<', p)) != std::string_view::npos) {
        size_t close = xml.find('>', p);
        if (close == std::string_view::npos)
            break;
        std::string_view tag = xml.substr(p + 1, close - p - 1);
        p = close + 1;
        if (tag.starts_with('?') || tag.starts_with('!'))
            continue;
        if (tag.starts_with('/')) {
            if (!path.empty())
                path.pop_back();
            continue;
        }
        // A self-closed element has no end tag to pop it, so it must stay off the path or later
        // siblings would be listed beneath it.
        bool empty = tag.ends_with('/');
        if (empty)
            tag.remove_suffix(1);
        size_t name_end = tag.find_first_of(" \t\r\n");
        std::string name(tag.substr(0, name_end));
        std::string line;
        for (const auto& parent : path)
            line += parent + "/";
        line += name;
        // Attributes in their order, blanks between them folded into one.
        if (name_end != std::string_view::npos) {
            std::string_view attributes = tag.substr(name_end);
            bool in_quotes = false;
            bool blank = false;
            for (char c : attributes) {
                if (c == '"')
                    in_quotes = !in_quotes;
                bool is_blank = !in_quotes && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
                if (is_blank) {
                    // The blank is held back until another character follows, which also drops
                    // trailing ones: <a  x="1  2" /> prints as a x="1  2", with the quoted blanks
                    // kept.
                    blank = true;
                    continue;
                }
                if (blank)
                    line += ' ';
                blank = false;
                line += c;
            }
        }
        std::printf("manifest: %s\n", line.c_str());
        if (!empty)
            path.push_back(name);
    }
}

} // namespace

int main()
{
    std::vector<wchar_t> self(32768);
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A result equal to the buffer size means the path was cut off. The size is the
    // 32767-character limit of long paths plus the terminator.
    if (n == 0 || n >= self.size()) {
        fail("GetModuleFileNameW");
        return 1;
    }
    print_inventory();
    print_icons();
    print_version(std::wstring(self.data(), n));
    print_manifest();
    return g_failures == 0 ? 0 : 1;
}
