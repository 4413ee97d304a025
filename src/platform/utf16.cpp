/*
 * Converts text between UTF-8 and UTF-16 by way of whole code points. utf8_to_utf16 decodes its
 * entire input first, then splits code points from U+10000 up into surrogate pairs; utf16_to_utf8
 * works in one pass, joining pairs and encoding as it goes. Broken sequences and lone surrogates
 * raise no error: a replacement goes out and the loop moves on.
 */
#include "platform/utf16.hpp"

#include <vector>

namespace tarvelin::platform {

namespace {

    constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

    // The lead byte holds the length mark and top bits, each later byte six more: U+20AC gives E2
    // 82 AC.
    void append_utf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // Code points of valid UTF-8; a broken sequence gives one U+FFFD per byte.
    std::vector<char32_t> utf8_code_points(std::string_view s)
    {
        std::vector<char32_t> out;
        for (size_t i = 0; i < s.size();) {
            auto b0 = static_cast<unsigned char>(s[i]);
            size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
            // Testing the end here keeps the s[i + k] reads below in range.
            if (len == 0 || i + len > s.size()) {
                out.push_back(REPLACEMENT_CHARACTER);
                ++i;
                continue;
            }
            char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                auto b = static_cast<unsigned char>(s[i + k]);
                if ((b & 0xC0) != 0x80)
                    ok = false;
                c = (c << 6) | (b & 0x3F);
            }
            if (!ok) {
                out.push_back(REPLACEMENT_CHARACTER);
                // Stepping one byte, not len, still decodes what follows: E2 41 42 gives U+FFFD,
                // A, B.
                ++i;
                continue;
            }
            out.push_back(c);
            i += len;
        }
        return out;
    }

    bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
    bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

std::u16string utf8_to_utf16(std::string_view utf8)
{
    std::u16string out;
    // Enough without regrowth: no sequence yields more units than it has bytes.
    out.reserve(utf8.size());
    for (char32_t c : utf8_code_points(utf8)) {
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view units)
{
    std::string out;
    // Only a starting size, since one unit can need three bytes.
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        char32_t c = u;
        // The bounds test must precede the look at the next unit, as a high surrogate may come
        // last.
        if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            c = REPLACEMENT_CHARACTER;
        }
        append_utf8(out, c);
    }
    return out;
}

} // namespace tarvelin::platform
