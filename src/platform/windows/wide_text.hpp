#pragma once

// UTF-8 and the system's UTF-16 text, for the Win32 back ends.

#include <string>
#include <string_view>

namespace tarvelin::platform::windows {

// UTF-16 of UTF-8 text, as the system converts it: a broken sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string to_utf8_lossy(std::wstring_view wide);

} // namespace tarvelin::platform::windows
