#pragma once

// The lock record: a small file in the session's runtime folder that says a lock is engaged
// and until when, written when a lock is engaged and removed when it ends. A program that
// starts while an unexpired record is there covers the monitors at once, before its page is
// up to engage the lock again; the watchdog reads it to tell whether a lock is up.

#include "shell/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform {

// The clocks a record is written and judged by. `boot_ms` counts from the machine's start,
// suspend included, and no one can set it; `boot_id` names that start.
struct ClockReading {
    double wall_ms = 0; // milliseconds since the Unix epoch
    int64_t boot_ms = 0;
    std::string boot_id;
};

ClockReading read_clocks();

struct LockRecord {
    std::string kind; // the payload's kind: "prayer" or "break"
    double ends_at_ms = 0; // the payload's end, wall time
    int64_t boot_deadline_ms = 0; // the same end on the boot clock
    std::string boot_id;
    bool operator==(const LockRecord&) const = default;
};

// The record of a lock ending at `ends_at_ms` (wall time), as read at `now`.
LockRecord make_lock_record(std::string kind, double ends_at_ms, const ClockReading& now);

// The kind and end of a lock payload, if it names an end.
std::optional<LockRecord> lock_record_for_payload(std::string_view payload, const ClockReading& now);

std::string encode_lock_record(const LockRecord& record);
std::optional<LockRecord> decode_lock_record(std::string_view text);

// How long the lock still runs (zero or less: over). Within the same boot the boot clock
// decides, so a wall clock set forward or back changes nothing; after a reboot only the
// wall time is left.
std::chrono::milliseconds lock_record_remaining(const LockRecord& record, const ClockReading& now);

// The record's file: "<identifier>/lock" in $XDG_RUNTIME_DIR, or nothing without one.
std::optional<std::filesystem::path> lock_record_path(std::string_view identifier);

class LockRecordFile {
public:
    explicit LockRecordFile(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    // Replaces the file at once (readable by the user alone).
    Result<void> write(const LockRecord& record) const;
    void remove() const;
    // The record, if the file is there and holds one.
    std::optional<LockRecord> read() const;
    // The record when it is there and its lock still runs.
    std::optional<LockRecord> unexpired(const ClockReading& now) const;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace tarvelin::platform
