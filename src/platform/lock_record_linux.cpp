// Linux: the wall and boot clocks, the boot's id, and the record's file in the session's runtime
// folder.

#include "platform/lock_record.hpp"

#include "platform/file_io.hpp"

#include <sys/stat.h>
#include <time.h>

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
    return replace_file_atomically(m_path, encode_lock_record(record));
}

void LockRecordFile::remove() const
{
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

std::optional<LockRecord> LockRecordFile::read() const
{
    auto bytes = read_file_if_exists(m_path);
    if (!bytes || !*bytes)
        return std::nullopt;
    return decode_lock_record(**bytes);
}

} // namespace tarvelin::platform
