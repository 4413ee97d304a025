/*
 * Turns leveled records into single text lines and hands them to one process-wide spdlog logger.
 * start_logging builds the sinks and the logger completely, then publishes it in g_logger under a
 * mutex. log_record and flush_logs take a reference through current_logger and work on it with the
 * mutex released. Records sent before the first start_logging are dropped, since there is no
 * logger yet.
 */
#include "shell/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvelin::shell {

namespace {

    // Guards the g_logger pointer, not the writing: the "_mt" sinks have locks of their own.
    std::mutex g_logger_mutex;
    std::shared_ptr<spdlog::logger> g_logger;

    spdlog::level::level_enum to_spdlog(LogLevel level)
    {
        switch (level) {
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Warn:
            return spdlog::level::warn;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Trace:
            return spdlog::level::trace;
        }
        // Reached only by a value outside the enumerators, as each of the five returns above.
        return spdlog::level::info;
    }

    constexpr std::string_view LOG_SELF_TARGET = "tarvelin::shell";

    // Hands out a counted reference, so a logger that start_logging replaces meanwhile lives until
    // its last user is done.
    std::shared_ptr<spdlog::logger> current_logger()
    {
        std::lock_guard lock(g_logger_mutex);
        return g_logger;
    }

} // namespace

std::string escape_line_breaks(std::string_view message)
{
    std::string escaped;
    // A lower bound: each break grows from one character to two, so the four of "a", CR, LF, "b"
    // become six. Backslashes already in the message are copied unchanged.
    escaped.reserve(message.size());
    for (char c : message) {
        if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

std::string_view log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Trace:
        return "TRACE";
    }
    return "INFO";
}

std::filesystem::path user_log_folder(std::string_view identifier)
{
    // A variable that is set but empty counts as unset. With neither variable usable, the system's
    // temporary folder is the base.
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::temp_directory_path();
    return base / std::string(identifier) / "logs";
}

Result<void> start_logging(const LogOptions& options)
{
    std::vector<spdlog::sink_ptr> sinks;
    std::vector<spdlog::sink_ptr> stdout_sinks;
    std::optional<std::string> file_failure;
    try {
        // The folder is created only for a file target, so logging to standard output alone leaves
        // the disk untouched.
        bool has_file = false;
        for (const auto& t : options.targets)
            has_file = has_file || t.kind == LogTarget::Kind::File;
        if (has_file)
            std::filesystem::create_directories(options.folder);

        for (const auto& target : options.targets) {
            if (target.kind == LogTarget::Kind::Stdout) {
                sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
                continue;
            }
            auto path = (options.folder / (target.file_stem + ".log")).string();
            // A full file is moved aside once ("<stem>.1.log") and a fresh one started.
            auto max = options.max_file_bytes ? options.max_file_bytes : SIZE_MAX;
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, max, 1));
        }
    } catch (const std::exception& e) {
        // Copied, because the text belongs to the exception, which ends with this handler.
        file_failure = e.what();
    }
    if (file_failure) {
        // A folder that refuses the files must not stop the program: standard output still
        // takes every record, once per standard-output target (once when there is none).
        sinks.clear();
        for (const auto& target : options.targets)
            if (target.kind == LogTarget::Kind::Stdout)
                sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        if (sinks.empty())
            sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    }

    // After a success with no targets the logger has no sinks, and records go nowhere.
    auto logger = std::make_shared<spdlog::logger>("tarvelin", sinks.begin(), sinks.end());
    // The target and level are part of the message; the pattern adds the UTC stamp.
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc));
    logger->set_level(to_spdlog(options.level));
    // Trace is the lowest level, so every record that passes the level filter is flushed at once.
    logger->flush_on(spdlog::level::trace);

    {
        std::lock_guard lock(g_logger_mutex);
        g_logger = std::move(logger);
    }
    // Comes after the block above for two reasons: log_record needs the new logger in place, and
    // it locks the same mutex through current_logger.
    if (file_failure)
        log_record(LogLevel::Warn, LOG_SELF_TARGET,
            "cannot open the log files in " + options.folder.string() + " (" + *file_failure
                + "); logging to standard output only");
    return {};
}

void log_record(LogLevel level, std::string_view target, std::string_view message)
{
    auto logger = current_logger();
    // Filtering first spares suppressed records the cost of escaping and formatting.
    if (!logger || !logger->should_log(to_spdlog(level)))
        return;
    try {
        // The message is an argument, not the format string, so braces in it are printed as they
        // are.
        logger->log(to_spdlog(level), "[{}][{}] {}", target, log_level_name(level), escape_line_breaks(message));
    } catch (...) {
        // A record that cannot be written is dropped; logging never fails its caller.
    }
}

void flush_logs()
{
    // Standard output is flushed even when logging was never started.
    if (auto logger = current_logger())
        logger->flush();
    std::fflush(stdout);
}

} // namespace tarvelin::shell
