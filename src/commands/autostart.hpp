#pragma once

// Starting with the user's session: the Run value that launches the program with
// the autostart argument, and its record in Explorer's list of approved startup entries.

#include "platform/registry.hpp"
#include "shell/result.hpp"
#include "commands/app.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::commands {

// Both under HKEY_CURRENT_USER.
inline constexpr std::string_view RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view APPROVAL_KEY
    = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The name of the program's value in both keys: the product's display name.
inline constexpr std::string_view RUN_VALUE_NAME = "Tarvelin";

// An allowed entry: 0x02 and eleven zero bytes. A record whose last 8 bytes are not all
// zero is one the user switched off.
inline constexpr std::array<uint8_t, 12> APPROVAL_RECORD = { 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
inline constexpr size_t APPROVAL_FLAGS_LENGTH = 8;

// The first buffer size of a value query.
inline constexpr size_t RUN_VALUE_BUFFER = 2048;

struct RunValue {
    std::vector<uint8_t> data;
    uint32_t type = platform::WIN_REG_NONE;
};

// Where the autostart commands find the hive and the program file; tests bring their own.
struct AutostartEnv {
    platform::Registry& registry;
    std::function<Result<std::filesystem::path>()> exe_path;
};

AutostartEnv system_autostart_env();
// The application's hive and the running program file.
AutostartEnv autostart_env_of(const App& app);

// "\"<program path>\" --autostart"; the error is that of the failed path query.
Result<std::string> autostart_command(const AutostartEnv& env);

// The data and type of the value RUN_VALUE_NAME in an open key.
Result<RunValue> read_run_value(platform::RegistryKey& key);
Result<void> write_run_value(platform::RegistryKey& key, std::span<const uint8_t> data, uint32_t type);

// Whether the Run value holds this program's command line and the user has not switched
// the entry off. Never fails: an unreadable Run value is off, an unreadable approval
// record is allowed.
bool autostart_enabled(const AutostartEnv& env);

// Writes or deletes the Run value and answers autostart_enabled() after the change.
Result<bool> autostart_set(const AutostartEnv& env, bool on);

// The command bodies, over the user's hive and the running program file.
Result<bool> autostart_set(bool on);
Result<bool> autostart_get();

// Registry text helpers, shared with the tests.
std::vector<uint8_t> encode_reg_sz(std::string_view utf8);
std::string decode_reg_text(std::span<const uint8_t> data, uint32_t type);

} // namespace tarvelin::commands
