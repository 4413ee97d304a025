#pragma once

// The current user's registry hive, with Win32 meaning: answers are Windows system error
// codes (0 is success), value types and access masks are the system's own. Windows uses
// the system registry; the tests elsewhere use a hive kept in a file with the same meaning,
// so the registry logic is tested on every platform.
//
// The constants carry a WIN_ prefix so that they never meet the system header's macros
// of the same names in the Win32 back end.

#include "shell/result.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarvelin::platform {

// System error codes.
inline constexpr uint32_t WIN_ERROR_SUCCESS = 0;
inline constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t WIN_ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t WIN_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t WIN_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t WIN_ERROR_INVALID_DRIVE = 15;
inline constexpr uint32_t WIN_ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t WIN_ERROR_BAD_NET_NAME = 67;
inline constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t WIN_ERROR_DISK_FULL = 112;
inline constexpr uint32_t WIN_ERROR_BAD_FILE_TYPE = 222;
inline constexpr uint32_t WIN_ERROR_MORE_DATA = 234;
inline constexpr uint32_t WIN_ERROR_BADDB = 1009;
inline constexpr uint32_t WIN_ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr uint32_t WIN_ERROR_KEY_DELETED = 1018;

// Access rights of an open key.
inline constexpr uint32_t WIN_KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t WIN_KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t WIN_KEY_READ = 0x20019;

// Value types.
inline constexpr uint32_t WIN_REG_NONE = 0;
inline constexpr uint32_t WIN_REG_SZ = 1;
inline constexpr uint32_t WIN_REG_EXPAND_SZ = 2;
inline constexpr uint32_t WIN_REG_BINARY = 3;
inline constexpr uint32_t WIN_REG_DWORD = 4;
inline constexpr uint32_t WIN_REG_MULTI_SZ = 7;
inline constexpr uint32_t WIN_REG_QWORD = 11;

// The answer of a value query (RegQueryValueExW).
struct ValueQuery {
    uint32_t status = WIN_ERROR_SUCCESS;
    uint32_t type = WIN_REG_NONE;
    // With success: the bytes written into the buffer. With WIN_ERROR_MORE_DATA: the
    // bytes the value needs; the buffer then holds nothing of use.
    uint32_t size = 0;
};

// An open key of the hive. Names are UTF-8 and, as on Windows, compared without regard
// to ASCII case. The key closes when the handle goes, if not closed before.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // Reads the value into `buffer`. An empty buffer asks for the type and size only.
    virtual ValueQuery query_value(std::string_view name, std::span<uint8_t> buffer) = 0;
    // Creates or replaces the value with exactly these bytes (RegSetValueExW).
    virtual uint32_t set_value(std::string_view name, uint32_t type, std::span<const uint8_t> data) = 0;
    // RegDeleteValueW: an absent value is WIN_ERROR_FILE_NOT_FOUND.
    virtual uint32_t delete_value(std::string_view name) = 0;
    // RegCloseKey. Every call after it answers WIN_ERROR_INVALID_HANDLE.
    virtual uint32_t close() = 0;
};

using RegistryKeyPtr = std::unique_ptr<RegistryKey>;
using OpenKeyResult = std::expected<RegistryKeyPtr, uint32_t>;

// Subkeys of HKEY_CURRENT_USER, written with backslashes ("SOFTWARE\\Microsoft\\...").
class Registry {
public:
    virtual ~Registry() = default;

    // RegOpenKeyExW with options 0 and the access mask. Opens, never creates: a missing
    // key is WIN_ERROR_FILE_NOT_FOUND.
    virtual OpenKeyResult open_user_key(std::string_view subkey, uint32_t access) = 0;
    // RegCreateKeyExW: opens the key, creating it and any missing parents first.
    virtual OpenKeyResult create_user_key(std::string_view subkey, uint32_t access) = 0;
    // RegDeleteKeyW: removes a key that has no subkeys, with its values.
    virtual uint32_t delete_user_key(std::string_view subkey) = 0;
};

// The system's message for a system error code, without a trailing line break.
std::string os_error_message(uint32_t code);

// "message (os error N)", the text the page sees for a failed registry call.
inline Error os_error(uint32_t code)
{
    return Error { os_error_message(code) + " (os error " + std::to_string(code) + ")" };
}

// The process's own hive: the system registry (Windows only).
Registry& user_registry();

} // namespace tarvelin::platform
