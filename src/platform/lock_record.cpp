#include "platform/lock_record.hpp"

#include "services/file_io.hpp"
#include "shell/json_parse.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace tarvelin::platform {

namespace {

    std::string read_boot_id()
    {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string id;
        std::getline(in, id);
        return id;
    }

    int64_t clock_ms(clockid_t clock)
    {
        timespec t {};
        ::clock_gettime(clock, &t);
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }

} // namespace

ClockReading read_clocks()
{
    // The machine's start does not change while a process runs.
    static const std::string boot_id = read_boot_id();
    return { double(clock_ms(CLOCK_REALTIME)), clock_ms(CLOCK_BOOTTIME), boot_id };
}

LockRecord make_lock_record(std::string kind, double ends_at_ms, const ClockReading& now)
{
    auto left = int64_t(std::llround(ends_at_ms - now.wall_ms));
    return { std::move(kind), ends_at_ms, now.boot_ms + left, now.boot_id };
}

std::optional<LockRecord> lock_record_for_payload(std::string_view payload, const ClockReading& now)
{
    auto parsed = shell::parse_json(payload);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto ends = parsed->find("endsAt");
    if (ends == parsed->end() || !ends->is_number() || !std::isfinite(ends->get<double>()))
        return std::nullopt;
    std::string kind = "prayer";
    if (auto k = parsed->find("kind"); k != parsed->end() && k->is_string())
        kind = k->get<std::string>();
    return make_lock_record(std::move(kind), ends->get<double>(), now);
}

std::string encode_lock_record(const LockRecord& record)
{
    shell::Json json = shell::Json::object();
    json["kind"] = record.kind;
    json["endsAt"] = record.ends_at_ms;
    json["bootDeadlineMs"] = record.boot_deadline_ms;
    json["bootId"] = record.boot_id;
    return json.dump();
}

std::optional<LockRecord> decode_lock_record(std::string_view text)
{
    auto parsed = shell::parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& j = *parsed;
    auto kind = j.find("kind");
    auto ends = j.find("endsAt");
    auto deadline = j.find("bootDeadlineMs");
    auto boot = j.find("bootId");
    if (kind == j.end() || !kind->is_string() || ends == j.end() || !ends->is_number() || deadline == j.end()
        || !deadline->is_number_integer() || boot == j.end() || !boot->is_string())
        return std::nullopt;
    return LockRecord { kind->get<std::string>(), ends->get<double>(), deadline->get<int64_t>(),
        boot->get<std::string>() };
}

std::chrono::milliseconds lock_record_remaining(const LockRecord& record, const ClockReading& now)
{
    if (!record.boot_id.empty() && record.boot_id == now.boot_id)
        return std::chrono::milliseconds(record.boot_deadline_ms - now.boot_ms);
    return std::chrono::milliseconds(std::llround(record.ends_at_ms - now.wall_ms));
}

std::optional<std::filesystem::path> lock_record_path(std::string_view identifier)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::nullopt;
    return std::filesystem::path(runtime) / std::string(identifier) / "lock";
}

Result<void> LockRecordFile::write(const LockRecord& record) const
{
    // The folder is the user's alone, like the runtime folder it lives in.
    std::error_code ignored;
    std::filesystem::create_directories(m_path.parent_path(), ignored);
    ::chmod(m_path.parent_path().c_str(), 0700);
    return services::replace_file_atomically(m_path, encode_lock_record(record));
}

void LockRecordFile::remove() const
{
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

std::optional<LockRecord> LockRecordFile::read() const
{
    auto bytes = services::read_file_if_exists(m_path);
    if (!bytes || !*bytes)
        return std::nullopt;
    return decode_lock_record(**bytes);
}

std::optional<LockRecord> LockRecordFile::unexpired(const ClockReading& now) const
{
    auto record = read();
    if (!record || lock_record_remaining(*record, now).count() <= 0)
        return std::nullopt;
    return record;
}

} // namespace tarvelin::platform
