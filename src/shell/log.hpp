#pragma once

// The log facility: records with a level and a target, written to standard output and to
// files in the per-user log folder. Safe to call from any thread once started.

#include "shell/result.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::shell {

struct LogTarget {
    enum class Kind { Stdout, File };
    Kind kind = Kind::Stdout;
    std::string file_stem; // File only: "<folder>/<stem>.log"

    static LogTarget stdout_target() { return { Kind::Stdout, {} }; }
    static LogTarget file(std::string stem) { return { Kind::File, std::move(stem) }; }
};

struct LogOptions {
    LogLevel level = LogLevel::Info;
    std::filesystem::path folder;
    std::vector<LogTarget> targets;
    uint64_t max_file_bytes = 0; // 0: no limit
};

// The per-user log folder of the application with this identifier:
// $XDG_DATA_HOME/<identifier>/logs, or ~/.local/share/<identifier>/logs.
std::filesystem::path user_log_folder(std::string_view identifier);

// Opens every target; records sent before this go nowhere. When the folder or a file cannot
// be opened, no file is written: the records go to standard output alone, after one warning
// that says why. Never fails.
Result<void> start_logging(const LogOptions& options);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", time in UTC. A line break in the message
// is written as "\n" (a carriage return as "\r"), so one record is always one line.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// Writes out anything buffered (before the process ends).
void flush_logs();

// The message with "\n" and "\r" in place of line breaks and carriage returns.
std::string escape_line_breaks(std::string_view message);

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

} // namespace tarvelin::shell
