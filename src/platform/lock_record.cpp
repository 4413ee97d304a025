/*
 * Builds lock records, turns them into JSON text and back, and works out how long a lock still
 * runs. A record holds its end twice, as wall time and as a boot-clock deadline, so that whichever
 * clock still applies at reading time can judge it. No clock is read here: callers pass the
 * reading in.
 */
#include "platform/lock_record.hpp"

#include "shell/json_parse.hpp"

#include <cmath>

namespace tarvelin::platform {

LockRecord make_lock_record(std::string kind, double ends_at_ms, const ClockReading& now)
{
    // With the end at 1,000,000, the wall clock at 940,000 and the boot clock at 5,000, 60,000 ms
    // are left and the deadline is 65,000. An end already past gives a deadline behind the boot
    // clock.
    auto left = int64_t(std::llround(ends_at_ms - now.wall_ms));
    return { std::move(kind), ends_at_ms, now.boot_ms + left, now.boot_id };
}

std::optional<LockRecord> lock_record_for_payload(std::string_view payload, const ClockReading& now)
{
    auto parsed = shell::parse_json(payload);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto ends = parsed->find("endsAt");
    // llround has no defined result for a non-finite number.
    if (ends == parsed->end() || !ends->is_number() || !std::isfinite(ends->get<double>()))
        return std::nullopt;
    // Only the end is required; a missing or non-text kind leaves this default.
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
    // Two empty ids say nothing about a shared boot, so they fall through to wall time.
    if (!record.boot_id.empty() && record.boot_id == now.boot_id)
        return std::chrono::milliseconds(record.boot_deadline_ms - now.boot_ms);
    return std::chrono::milliseconds(std::llround(record.ends_at_ms - now.wall_ms));
}

std::optional<LockRecord> LockRecordFile::unexpired(const ClockReading& now) const
{
    auto record = read();
    if (!record || lock_record_remaining(*record, now).count() <= 0)
        return std::nullopt;
    return record;
}

} // namespace tarvelin::platform
