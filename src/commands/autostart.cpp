#include "commands/autostart.hpp"

#include "app/run.hpp"
#include "platform/process_info.hpp"

#include <algorithm>

namespace tarvelin::commands {

namespace {

    using namespace platform;

    constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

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
                ++i;
                continue;
            }
            out.push_back(c);
            i += len;
        }
        return out;
    }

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
        auto value = read_run_value(**key);
        (*key)->close();
        return value;
    }

} // namespace

std::vector<uint8_t> encode_reg_sz(std::string_view utf8)
{
    std::vector<uint8_t> out;
    auto unit = [&](char16_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (char32_t c : utf8_code_points(utf8)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (c >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(c));
        }
    }
    unit(0);
    return out;
}

std::string decode_reg_text(std::span<const uint8_t> data, uint32_t type)
{
    std::vector<char16_t> units(data.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    while (!units.empty() && units.back() == 0)
        units.pop_back();

    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        char32_t c = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else {
                c = REPLACEMENT_CHARACTER;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            c = REPLACEMENT_CHARACTER;
        } else if (u == 0 && type == WIN_REG_MULTI_SZ) {
            c = U'\n';
        }
        append_utf8(out, c);
    }
    return out;
}

AutostartEnv system_autostart_env() { return AutostartEnv { user_registry(), current_exe_path }; }

AutostartEnv autostart_env_of(const shell::App& app)
{
    if (auto registered = app.lookup_state<Registry>())
        return AutostartEnv { *registered, current_exe_path };
    return system_autostart_env();
}

Result<std::string> autostart_command(const AutostartEnv& env)
{
    auto path = env.exe_path();
    if (!path)
        return std::unexpected(path.error());
    return "\"" + path_text_lossy(*path) + "\" " + std::string(app::AUTOSTART_ARG);
}

Result<RunValue> read_run_value(RegistryKey& key)
{
    std::vector<uint8_t> buffer(RUN_VALUE_BUFFER);
    ValueQuery answer = key.query_value(RUN_VALUE_NAME, buffer);
    while (answer.status == WIN_ERROR_MORE_DATA) {
        buffer.resize(std::max<size_t>(answer.size, buffer.size() * 2));
        answer = key.query_value(RUN_VALUE_NAME, buffer);
    }
    if (answer.status != WIN_ERROR_SUCCESS)
        return std::unexpected(os_error(answer.status));
    if (answer.type > WIN_REG_QWORD)
        return std::unexpected(os_error(WIN_ERROR_BAD_FILE_TYPE));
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
    if (!command || decode_reg_text(run->data, run->type) != *command)
        return false;

    auto approval = read_value_of(env.registry, APPROVAL_KEY);
    if (!approval || approval->data.size() < APPROVAL_FLAGS_LENGTH)
        return true;
    return std::all_of(approval->data.end() - APPROVAL_FLAGS_LENGTH, approval->data.end(), [](uint8_t b) { return b == 0; });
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
        uint32_t status = run_key.delete_value(RUN_VALUE_NAME);
        if (status != WIN_ERROR_SUCCESS && !is_not_found(status)) {
            run_key.close();
            return std::unexpected(os_error(status));
        }
    }
    run_key.close();
    return autostart_enabled(env);
}

Result<bool> autostart_set(bool on) { return autostart_set(system_autostart_env(), on); }

Result<bool> autostart_get() { return autostart_enabled(system_autostart_env()); }

} // namespace tarvelin::commands
