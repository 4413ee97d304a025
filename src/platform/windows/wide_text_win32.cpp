/*
 * Converts between UTF-8 and wide text, one way through the system and the other through
 * utf16_to_utf8.
 */
#include "platform/windows/wide_text.hpp"

#include "platform/utf16.hpp"
#include "platform/windows/windows_api.hpp"

namespace tarvelin::platform::windows {

std::wstring to_wide(std::string_view utf8)
{
    // The system call treats a zero length as an error.
    if (utf8.empty())
        return {};
    int length = static_cast<int>(utf8.size());
    // With no buffer this call only measures; the second one fills.
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), units);
    return out;
}

std::string to_utf8_lossy(std::wstring_view wide)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

} // namespace tarvelin::platform::windows
