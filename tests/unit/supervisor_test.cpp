#include "platform/supervisor.hpp"

#include <gtest/gtest.h>

using namespace tarvelin::platform;
using namespace std::chrono_literals;

TEST(Supervisor, EndsOnlyOnACleanEndAFailedStartOrAStopRequest)
{
    struct Case {
        ChildEnd end;
        EndCause cause;
        std::optional<int> code;
    };
    const Case cases[] = {
        { { false, 0 }, EndCause::None, 0 }, // quit, a second launch, an installer
        { { false, FAILED_START_EXIT_CODE }, EndCause::None, 101 }, // starting again cannot help
        { { false, 1 }, EndCause::None, std::nullopt },
        { { true, 9 }, EndCause::None, std::nullopt }, // kill -9
        { { true, 11 }, EndCause::None, std::nullopt }, // a crash
        { { false, RESTART_EXIT_CODE }, EndCause::None, std::nullopt },
        { { true, 15 }, EndCause::StopRequested, 143 }, // the session ends it
        { { false, 1 }, EndCause::StopRequested, 1 },
        // Asked to end for a replaced program file, however it ends, it starts again.
        { { true, 15 }, EndCause::FileReplaced, std::nullopt },
        { { false, 0 }, EndCause::FileReplaced, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.end.by_signal) + " " + std::to_string(c.end.value));
        RestartBackoff backoff;
        EXPECT_EQ(after_end(c.end, c.cause, 1s, false, backoff).exit_code, c.code);
    }
}

TEST(Supervisor, NeverGivesUpButWaitsLongerAfterEachQuickDeath)
{
    RestartBackoff backoff;
    ChildEnd crash { true, 11 };
    std::vector<long> waits;
    for (int i = 0; i < 12; ++i) {
        auto next = after_end(crash, EndCause::None, 200ms, false, backoff);
        ASSERT_FALSE(next.exit_code);
        waits.push_back(long(next.delay.count()));
    }
    EXPECT_EQ(waits, (std::vector<long> { 100, 200, 400, 800, 1600, 3200, 6400, 10000, 10000, 10000, 10000, 10000 }));

    // While a lock runs the screens are bare until the next start: the wait stays short.
    EXPECT_EQ(after_end(crash, EndCause::None, 200ms, true, backoff).delay, LONGEST_RESTART_DELAY_IN_LOCK);
    // A healthy run starts the waits afresh, and so does an asked-for restart.
    EXPECT_EQ(after_end(crash, EndCause::None, HEALTHY_RUN, false, backoff).delay, FIRST_RESTART_DELAY);
    EXPECT_EQ(after_end(crash, EndCause::None, 1s, false, backoff).delay, 200ms);
    EXPECT_EQ(after_end({ false, RESTART_EXIT_CODE }, EndCause::None, 1s, false, backoff).delay, FIRST_RESTART_DELAY);
    EXPECT_EQ(after_end(crash, EndCause::None, 1s, false, backoff).delay, FIRST_RESTART_DELAY);
}
