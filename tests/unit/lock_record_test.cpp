/*
 * Tests the note of an engaged lock that is kept on disk, from building it out of a payload to
 * reading it back. A record carries its end twice, as wall time and as a deadline on the boot
 * clock, together with the boot's id. The time remaining follows the boot clock while the id
 * matches and the wall clock otherwise. The first two tests use a made-up clock reading; the file
 * test uses the real clocks.
 */
#include "platform/lock_record.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace tarvelin::platform;
using namespace std::chrono_literals;

namespace {

const ClockReading ENGAGED_AT { 1'700'000'000'000.0, 5'000'000, "boot-a" };

// The elapsed time moves both clocks, the shift just the wall clock: later(60s, -30min) puts the
// wall 1'740'000 ms back and the boot clock 60'000 ms on.
ClockReading later(
    std::chrono::milliseconds elapsed, std::chrono::milliseconds wall_shift = 0ms, std::string boot = "boot-a")
{
    return { ENGAGED_AT.wall_ms + double((elapsed + wall_shift).count()), ENGAGED_AT.boot_ms + elapsed.count(),
        std::move(boot) };
}

} // namespace

TEST(LockRecord, LastsItsElapsedTimeWhateverTheWallClockDoes)
{
    auto record = make_lock_record("prayer", ENGAGED_AT.wall_ms + 600'000, ENGAGED_AT);
    struct Case {
        const char* name;
        ClockReading now;
        std::chrono::milliseconds remaining;
    };
    // The boot deadline is 5'000'000 + 600'000 ms. With the clock set back 30 min, the boot clock
    // reads 5'060'000, which leaves 540'000, where the wall clock would give 2'340'000. A result
    // past the end is not clamped to zero, as the last case shows.
    const Case cases[] = {
        { "at once", later(0ms), 600'000ms },
        { "a minute on", later(60s), 540'000ms },
        { "clock set back 30 min", later(60s, -30min), 540'000ms },
        { "clock set forward 1 h", later(60s, 1h), 540'000ms },
        { "elapsed", later(600s, -30min), 0ms },
        // After a reboot the boot clock started again: only the wall time is left to judge by.
        { "another boot", later(60s, 0ms, "boot-b"), 540'000ms },
        { "another boot, past the end", later(601s, 0ms, "boot-b"), -1000ms },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lock_record_remaining(record, c.now), c.remaining) << c.name;
}

TEST(LockRecord, ComesFromThePayloadAndBackFromItsText)
{
    auto record = lock_record_for_payload(R"({"kind":"break","prayerName":"x","endsAt":1700000060000})", ENGAGED_AT);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, "break");
    // The payload ends 60'000 ms after the wall time of the reading, and that same distance is
    // added to the boot time.
    EXPECT_EQ(record->boot_deadline_ms, ENGAGED_AT.boot_ms + 60'000);
    EXPECT_EQ(decode_lock_record(encode_lock_record(*record)), record);

    // A payload without a kind is taken as "prayer", but one without a numeric endsAt gives no
    // record.
    EXPECT_EQ(lock_record_for_payload(R"({"endsAt":1700000060000})", ENGAGED_AT)->kind, "prayer");
    for (auto payload : { "", "first", "[]", R"({"kind":"prayer"})", R"({"endsAt":"soon"})" })
        EXPECT_FALSE(lock_record_for_payload(payload, ENGAGED_AT)) << payload;
    // Decoding fills in no defaults: a missing bootDeadlineMs, or one written as a string, rejects
    // the whole text.
    for (auto text : { "", "{}", R"({"kind":"prayer","endsAt":1,"bootId":"a"})",
             R"({"kind":"prayer","endsAt":1,"bootDeadlineMs":"2","bootId":"a"})" })
        EXPECT_FALSE(decode_lock_record(text)) << text;
}

TEST(LockRecord, FileIsTheUsersAloneAndGoesWithTheLock)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("tarvelin-lock-record-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // Neither folder level exists yet, so the write has to create them, the inner one with mode
    // 0700.
    LockRecordFile file(folder / "com.velmora.app" / "lock");
    auto now = read_clocks();
    EXPECT_FALSE(now.boot_id.empty());
    EXPECT_FALSE(file.unexpired(now));

    ASSERT_TRUE(file.write(make_lock_record("prayer", now.wall_ms + 60'000, now)));
    struct stat info { };
    ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(file.unexpired(read_clocks()));

    // This record ended 1 ms before the reading. read still returns it, while unexpired filters it
    // out.
    ASSERT_TRUE(file.write(make_lock_record("prayer", now.wall_ms - 1, now)));
    EXPECT_TRUE(file.read());
    EXPECT_FALSE(file.unexpired(read_clocks()));
    file.remove();
    EXPECT_FALSE(file.read());
    std::filesystem::remove_all(folder);
}
