#pragma once

// Starting with the user's session on Windows: the Run value that launches the program
// with the autostart argument, and its record in Explorer's list of approved startup entries.

#include "platform/autostart.hpp"
#include "platform/registry.hpp"
#include "shell/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform {

// Both under HKEY_CURRENT_USER.
inline constexpr std::string_view RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view APPROVAL_KEY
    = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The name of the program's value in both keys: the product's display name.
inline constexpr std::string_view RUN_VALUE_NAME = AUTOSTART_NAME;

// An allowed entry: 0x02 and eleven zero bytes. A record whose last 8 bytes are not all
// zero is one the user switched off.
inline constexpr std::array<uint8_t, 12> APPROVAL_RECORD = { 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
inline constexpr size_t APPROVAL_FLAGS_LENGTH = 8;

// The first buffer size of a value query.
inline constexpr size_t RUN_VALUE_BUFFER = 2048;

struct RunValue {
    std::vector<uint8_t> data;
    uint32_t type = WIN_REG_NONE;
};

// Where the Run value lives and which program file it starts; tests bring their own.
struct AutostartEnv {
    Registry& registry;
    std::function<Result<std::filesystem::path>()> exe_path;
    std::string_view argument; // passed on a start with the session
};

// "\"<program path>\" --autostart"; the error is that of the failed path query.
Result<std::string> autostart_command(const AutostartEnv& env);

// The data and type of the value RUN_VALUE_NAME in an open key.
Result<RunValue> read_run_value(RegistryKey& key);
Result<void> write_run_value(RegistryKey& key, std::span<const uint8_t> data, uint32_t type);

// Whether the Run value holds this program's command line and the user has not switched
// the entry off. Never fails: an unreadable Run value is off, an unreadable approval
// record is allowed.
bool autostart_enabled(const AutostartEnv& env);

// Writes or deletes the Run value and answers autostart_enabled() after the change.
Result<bool> autostart_set(const AutostartEnv& env, bool on);

// Deletes the Run value `name` and its approval record; true when the Run value was
// deleted. Every failure is ignored.
bool remove_legacy_run_value(const AutostartEnv& env, std::string_view name);

// Registry text helpers, shared with the tests.
std::vector<uint8_t> encode_reg_sz(std::string_view utf8);
std::string decode_reg_text(std::span<const uint8_t> data, uint32_t type);

class RegistryAutostart final : public Autostart {
public:
    explicit RegistryAutostart(AutostartEnv env)
        : m_env(std::move(env))
    {
    }

    Result<bool> set(bool on) override { return autostart_set(m_env, on); }
    bool enabled() override { return autostart_enabled(m_env); }
    bool remove_legacy(std::string_view name) override { return remove_legacy_run_value(m_env, name); }

private:
    AutostartEnv m_env;
};

} // namespace tarvelin::platform
