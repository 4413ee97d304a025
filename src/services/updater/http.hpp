#pragma once

// HTTPS transfers for the updater over libcurl. Only https is spoken, redirects included,
// and the server's certificate and host name are always verified.

#include "shell/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvelin::services::updater {

// When a transfer gives up. A body slower than `low_speed_bytes_per_sec` for
// `low_speed_sec` seconds has stalled; none may take longer than `overall_sec`.
struct TransferLimits {
    long low_speed_bytes_per_sec = 1024;
    long low_speed_sec = 30;
    long overall_sec = 60 * 60;
};

struct HttpOptions {
    std::string user_agent;
    TransferLimits limits;
    // Certificate authorities to trust instead of the system's (a PEM file); empty for the
    // system's store.
    std::string ca_file;
};

struct DownloadProgress {
    // Called once before the first chunk (or at the end of an empty body) with the
    // announced size, then once per chunk received.
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(uint64_t chunk_length)> chunk;
    // Set from another thread to end the download at once.
    const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view DOWNLOAD_CANCELLED = "the download was cancelled";

// The body of a successful response, at most `limit` bytes.
Result<std::string> fetch_text(const std::string& url, const HttpOptions& options, size_t limit);

// Writes the body to the open descriptor `fd`. A body shorter than the announced size, a
// status of 400 or above and every transport failure fail; so does a body, or an announced
// size, of more than `limit` bytes, as soon as it passes the limit; so does a stalled, overlong
// or cancelled transfer.
Result<void> download_to(
    const std::string& url, const HttpOptions& options, int fd, uint64_t limit, const DownloadProgress& progress);

} // namespace tarvelin::services::updater
