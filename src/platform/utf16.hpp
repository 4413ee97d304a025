#pragma once

// UTF-8 and UTF-16 code units, converted by hand so that every build reads and writes the
// same text.

#include <string>
#include <string_view>

namespace tarvelin::platform {

// UTF-16 of UTF-8 text. A byte that does not begin a complete sequence becomes one U+FFFD
// and decoding goes on at the next byte.
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-8 of UTF-16 code units; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

} // namespace tarvelin::platform
