/*
 * Keeps the start-up setting in the registry and reads it back. autostart_set either stores the
 * command line from autostart_command, encoded by encode_reg_sz, or deletes the value. It then
 * answers with autostart_enabled, which decodes the stored bytes and compares them with a freshly
 * built command. Both keys use the same value name, so read_run_value serves the Run value and the
 * approval record alike, as does write_run_value. Each key opened here is closed before the
 * function that opened it returns.
 */
#include "platform/autostart_registry.hpp"

#include "platform/process_info.hpp"
#include "platform/utf16.hpp"

#include <algorithm>

namespace tarvelin::platform {

namespace {

    // Lets autostart_set(false) succeed when there is nothing to delete.
    bool is_not_found(uint32_t code)
    {
        switch (code) {
        case WIN_ERROR_FILE_NOT_FOUND:
        case WIN_ERROR_PATH_NOT_FOUND:
        case WIN_ERROR_INVALID_DRIVE:
        case WIN_ERROR_BAD_NETPATH:
        case WIN_ERROR_BAD_NET_NAME:
            return true;
        default:
            return false;
        }
    }

    bool is_text_type(uint32_t type)
    {
        return type == WIN_REG_SZ || type == WIN_REG_EXPAND_SZ || type == WIN_REG_MULTI_SZ;
    }

    // Reads RUN_VALUE_NAME from `subkey`, closing the key again.
    Result<RunValue> read_value_of(Registry& registry, std::string_view subkey)
    {
        auto key = registry.open_user_key(subkey, WIN_KEY_READ);
        if (!key)
            return std::unexpected(os_error(key.error()));
        // The result is held, not returned at once, so that the key is closed after a failed read
        // too.
        auto value = read_run_value(**key);
        (*key)->close();
        return value;
    }

} // namespace

// Writes UTF-16 with the low byte first, as the registry stores text: "A" becomes 41 00 00 00, the
// last two bytes being the terminator.
std::vector<uint8_t> encode_reg_sz(std::string_view utf8)
{
    std::vector<uint8_t> out;
    auto unit = [&](char16_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (char16_t u : utf8_to_utf16(utf8))
        unit(u);
    unit(0);
    return out;
}

std::string decode_reg_text(std::span<const uint8_t> data, uint32_t type)
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    // Stored text may end in no zero unit, one or several. A list of "a" and "b" ends in two, and
    // comes out below as a, line break, b.
    while (!units.empty() && units.back() == 0)
        units.pop_back();

    std::string out = utf16_to_utf8(units);
    // Only a zero unit gives a zero byte, so this splits exactly the list's strings.
    if (type == WIN_REG_MULTI_SZ)
        std::ranges::replace(out, '\0', '\n');
    return out;
}

Result<std::string> autostart_command(const AutostartEnv& env)
{
    auto path = env.exe_path();
    if (!path)
        return std::unexpected(path.error());
    return "\"" + path_text_lossy(*path) + "\" " + std::string(env.argument);
}

Result<RunValue> read_run_value(RegistryKey& key)
{
    std::vector<uint8_t> buffer(RUN_VALUE_BUFFER);
    ValueQuery answer = key.query_value(RUN_VALUE_NAME, buffer);
    // The value can grow between two queries, hence a loop. The buffer at least doubles: from 2048
    // bytes, a reported size of 3000 gives 4096, and one of 5000 gives 5000.
    while (answer.status == WIN_ERROR_MORE_DATA) {
        buffer.resize(std::max<size_t>(answer.size, buffer.size() * 2));
        answer = key.query_value(RUN_VALUE_NAME, buffer);
    }
    if (answer.status != WIN_ERROR_SUCCESS)
        return std::unexpected(os_error(answer.status));
    if (answer.type > WIN_REG_QWORD)
        return std::unexpected(os_error(WIN_ERROR_BAD_FILE_TYPE));
    // Cuts the unused rest of the buffer, which would otherwise count as data; the minimum keeps a
    // larger reported size from padding it with zeros.
    buffer.resize(std::min<size_t>(answer.size, buffer.size()));
    return RunValue { std::move(buffer), answer.type };
}

Result<void> write_run_value(RegistryKey& key, std::span<const uint8_t> data, uint32_t type)
{
    if (uint32_t status = key.set_value(RUN_VALUE_NAME, type, data); status != WIN_ERROR_SUCCESS)
        return std::unexpected(os_error(status));
    return {};
}

bool autostart_enabled(const AutostartEnv& env)
{
    auto run = read_value_of(env.registry, RUN_KEY);
    if (!run || !is_text_type(run->type))
        return false;
    auto command = autostart_command(env);
    // The match is exact, so an entry with another path, argument or letter case counts as off.
    if (!command || decode_reg_text(run->data, run->type) != *command)
        return false;

    auto approval = read_value_of(env.registry, APPROVAL_KEY);
    if (!approval || approval->data.size() < APPROVAL_FLAGS_LENGTH)
        return true;
    // Only the last 8 bytes decide. In a 12-byte record the first four, including the leading
    // 0x02, are not looked at.
    return std::all_of(
        approval->data.end() - APPROVAL_FLAGS_LENGTH, approval->data.end(), [](uint8_t b) { return b == 0; });
}

Result<bool> autostart_set(const AutostartEnv& env, bool on)
{
    auto run = env.registry.open_user_key(RUN_KEY, WIN_KEY_SET_VALUE);
    if (!run)
        return std::unexpected(os_error(run.error()));
    RegistryKey& run_key = **run;

    if (on) {
        auto command = autostart_command(env);
        if (!command) {
            run_key.close();
            return std::unexpected(command.error());
        }
        if (auto written = write_run_value(run_key, encode_reg_sz(*command), WIN_REG_SZ); !written) {
            run_key.close();
            return std::unexpected(written.error());
        }
        // Without the record Windows may keep an entry the user once switched off.
        if (auto approval = env.registry.open_user_key(APPROVAL_KEY, WIN_KEY_SET_VALUE)) {
            (void)write_run_value(**approval, APPROVAL_RECORD, WIN_REG_BINARY);
            (*approval)->close();
        }
    } else {
        // The approval record is left in place; switching on again overwrites it.
        uint32_t status = run_key.delete_value(RUN_VALUE_NAME);
        if (status != WIN_ERROR_SUCCESS && !is_not_found(status)) {
            run_key.close();
            return std::unexpected(os_error(status));
        }
    }
    run_key.close();
    // Reads the registry afresh, so the answer can be false without an error, for instance when
    // the approval record could not be rewritten and still says off.
    return autostart_enabled(env);
}

bool remove_legacy_run_value(const AutostartEnv& env, std::string_view name)
{
    bool removed = false;
    if (auto run = env.registry.open_user_key(RUN_KEY, WIN_KEY_SET_VALUE)) {
        // Only this deletion decides the answer; the approval record below is deleted whether or
        // not it succeeded.
        removed = (*run)->delete_value(name) == WIN_ERROR_SUCCESS;
        (*run)->close();
    }
    if (auto approval = env.registry.open_user_key(APPROVAL_KEY, WIN_KEY_SET_VALUE)) {
        (void)(*approval)->delete_value(name);
        (*approval)->close();
    }
    return removed;
}

} // namespace tarvelin::platform
