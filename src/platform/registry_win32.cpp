// Windows: the user's hive is HKEY_CURRENT_USER itself.

#include "platform/registry.hpp"

#include "platform/windows/wide_text.hpp"
#include "platform/windows/windows_api.hpp"

namespace tarvelin::platform {

namespace {

    using windows::to_wide;

    // Owns one open key. A null m_key means closed, and each method tests it first, so a call
    // after close() answers WIN_ERROR_INVALID_HANDLE without reaching the system.
    class Win32RegistryKey final : public RegistryKey {
    public:
        explicit Win32RegistryKey(HKEY key)
            : m_key(key)
        {
        }
        // After an explicit close() this second call finds null and does nothing; its status is
        // dropped.
        ~Win32RegistryKey() override { close(); }

        // A copy would hold the same handle, and both owners would close it.
        Win32RegistryKey(const Win32RegistryKey&) = delete;
        Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

        ValueQuery query_value(std::string_view name, std::span<uint8_t> buffer) override
        {
            // The system may hand a closed handle's number to another key: never pass it on.
            if (!m_key)
                return ValueQuery { WIN_ERROR_INVALID_HANDLE, WIN_REG_NONE, 0 };
            DWORD type = REG_NONE;
            DWORD size = static_cast<DWORD>(buffer.size());
            // A null data pointer makes the system report the size and still succeed. For a
            // 10-byte value, an empty buffer gives status 0 and size 10, while a 4-byte buffer
            // gives WIN_ERROR_MORE_DATA and size 10.
            LSTATUS status = RegQueryValueExW(
                m_key, to_wide(name).c_str(), nullptr, &type, buffer.empty() ? nullptr : buffer.data(), &size);
            return ValueQuery { static_cast<uint32_t>(status), static_cast<uint32_t>(type),
                static_cast<uint32_t>(size) };
        }

        uint32_t set_value(std::string_view name, uint32_t type, std::span<const uint8_t> data) override
        {
            if (!m_key)
                return WIN_ERROR_INVALID_HANDLE;
            return static_cast<uint32_t>(RegSetValueExW(m_key, to_wide(name).c_str(), 0, type,
                data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())));
        }

        uint32_t delete_value(std::string_view name) override
        {
            if (!m_key)
                return WIN_ERROR_INVALID_HANDLE;
            return static_cast<uint32_t>(RegDeleteValueW(m_key, to_wide(name).c_str()));
        }

        uint32_t close() override
        {
            if (!m_key)
                return WIN_ERROR_INVALID_HANDLE;
            // The member is cleared before the system call, so the key counts as closed even when
            // RegCloseKey reports a failure.
            HKEY key = m_key;
            m_key = nullptr;
            return static_cast<uint32_t>(RegCloseKey(key));
        }

    private:
        HKEY m_key;
    };

    // Turns the outcome of an open or create call into the result type. The handle gets an owner
    // only on success; on failure it is ignored and the status becomes the error.
    OpenKeyResult opened(LSTATUS status, HKEY key)
    {
        if (status != ERROR_SUCCESS)
            return std::unexpected(static_cast<uint32_t>(status));
        return std::make_unique<Win32RegistryKey>(key);
    }

    class Win32Registry final : public Registry {
    public:
        OpenKeyResult open_user_key(std::string_view subkey, uint32_t access) override
        {
            HKEY key = nullptr;
            LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, access, &key);
            return opened(status, key);
        }

        OpenKeyResult create_user_key(std::string_view subkey, uint32_t access) override
        {
            HKEY key = nullptr;
            // A non-volatile key is kept across restarts. The last argument is null, so callers
            // cannot tell a new key from one that was already there.
            LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, nullptr,
                REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
            return opened(status, key);
        }

        uint32_t delete_user_key(std::string_view subkey) override
        {
            return static_cast<uint32_t>(RegDeleteKeyW(HKEY_CURRENT_USER, to_wide(subkey).c_str()));
        }
    };

    // The message table's texts end with a line break (and some with a blank).
    std::wstring_view trim_end(std::wstring_view text)
    {
        // Only the view shrinks, the buffer stays as it is: "Access is denied." with its line
        // break goes from 19 characters to 17.
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
            text.remove_suffix(1);
        return text;
    }

} // namespace

std::string os_error_message(uint32_t code)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast. Inserts are
    // ignored because no arguments are passed for placeholders such as %1.
    DWORD n
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n == 0 || !text)
        return "Unknown error";
    // The view points into the system's buffer, so the text is converted before LocalFree releases
    // it.
    std::string message = windows::to_utf8_lossy(trim_end(std::wstring_view(text, n)));
    LocalFree(text);
    return message;
}

Registry& user_registry()
{
    // Built on the first call and shared by all callers; it has no fields, as open keys live in
    // their own objects.
    static Win32Registry registry;
    return registry;
}

} // namespace tarvelin::platform
