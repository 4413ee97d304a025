/*
 * Looks a level name up in a small fixed table and returns an error for a name that is not there.
 */
#include "services/page_log.hpp"

#include <array>
#include <utility>

namespace tarvelin::services {

Result<shell::LogLevel> page_log_level(std::string_view name)
{
    using shell::LogLevel;
    static constexpr std::array<std::pair<std::string_view, LogLevel>, 5> levels { {
        { "error", LogLevel::Error },
        { "warn", LogLevel::Warn },
        { "info", LogLevel::Info },
        { "debug", LogLevel::Debug },
        { "trace", LogLevel::Trace },
    } };
    for (const auto& [level_name, level] : levels) {
        // The match is exact and case-sensitive, so "Error" and "warning" both fail.
        if (level_name == name)
            return level;
    }
    return fail("unknown log level: " + std::string(name));
}

} // namespace tarvelin::services
