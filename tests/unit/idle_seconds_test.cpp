/*
 * Checks idle_seconds against a fake clock that returns a chosen last-input tick and a chosen
 * current tick.
 */
#include "commands/shell_commands.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

using namespace tarvelin;
using namespace tarvelin::testing;

TEST(IdleSeconds, IsTheWrappingTickDifferenceInSeconds)
{
    struct Case {
        uint32_t last;
        uint32_t tick;
        double seconds;
    };
    // Ticks are 32-bit milliseconds, so the difference is taken modulo 2^32: 704 - 4294967000
    // wraps to 1000 ms, or 1.0 s, and 0 - 1 wraps to 4294967295 ms.
    const Case cases[] = {
        { 5000, 5000, 0.0 },
        { 5000, 5016, 0.016 },
        { 1000, 91000, 90.0 },
        // The counter passed 2^32 between the input and now.
        { 4294967296u - 296u, 704, 1.0 },
        { 1, 0, 4294967.295 },
    };
    for (const auto& c : cases) {
        FakeInputClock clock;
        clock.m_last = c.last;
        clock.m_tick = c.tick;
        EXPECT_DOUBLE_EQ(commands::idle_seconds(clock), c.seconds) << c.last << " → " << c.tick;
    }
}

TEST(IdleSeconds, UnreadableInputGivesMinusOne)
{
    FakeInputClock clock;
    clock.m_last = std::nullopt;
    EXPECT_EQ(commands::idle_seconds(clock), -1.0);
}
