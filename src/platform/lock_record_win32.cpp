// Windows: the wall clock and the time since the machine started. A session there has no
// runtime folder of the kind the record lives in, so no record is kept.

#include "platform/lock_record.hpp"

#include "platform/windows/windows_api.hpp"

namespace tarvelin::platform {

namespace {

    // 100-ns ticks between 1601-01-01 (the file time's epoch) and 1970-01-01.
    constexpr int64_t FILE_TIME_AT_UNIX_EPOCH = 116444736000000000LL;

} // namespace

ClockReading read_clocks()
{
    FILETIME now {};
    GetSystemTimeAsFileTime(&now);
    int64_t ticks = (int64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // No boot id: a record is judged by its wall time alone.
    return { double(ticks - FILE_TIME_AT_UNIX_EPOCH) / 10000.0, int64_t(GetTickCount64()), {} };
}

std::optional<std::filesystem::path> lock_record_path(std::string_view) { return std::nullopt; }

Result<void> LockRecordFile::write(const LockRecord&) const { return fail("no lock record on this system"); }

void LockRecordFile::remove() const { }

std::optional<LockRecord> LockRecordFile::read() const { return std::nullopt; }

} // namespace tarvelin::platform
