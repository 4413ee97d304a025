// Windows: the program file from the module table, paths as UTF-16.

#include "platform/process_info.hpp"

#include "platform/registry.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/windows_api.hpp"

#include <vector>

namespace tarvelin::platform {

Result<std::filesystem::path> current_exe_path()
{
    // MAX_PATH is only the first guess: long paths need a larger buffer.
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0)
            return std::unexpected(os_error(GetLastError()));
        // A full buffer means the name was cut short.
        if (n < size)
            return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string path_text_lossy(const std::filesystem::path& path) { return windows::to_utf8_lossy(path.native()); }

} // namespace tarvelin::platform
