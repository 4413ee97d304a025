#include "platform/supervisor.hpp"

#include <gtest/gtest.h>

using namespace tarvelin::platform;
using namespace std::chrono_literals;

TEST(Supervisor, RestartsOnlyAfterACrashOrAnErrorExit)
{
    struct Case {
        ChildEnd end;
        bool stop_requested;
        std::optional<int> code;
    };
    const Case cases[] = {
        { { false, 0 }, false, 0 }, // quit, a second launch, an installer
        { { false, FAILED_START_EXIT_CODE }, false, 101 }, // cannot start: starting again cannot help
        { { false, 1 }, false, std::nullopt },
        { { true, 9 }, false, std::nullopt }, // kill -9
        { { true, 11 }, false, std::nullopt }, // a crash
        { { true, 15 }, true, 143 }, // the session ends it
        { { false, 1 }, true, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.end.by_signal) + " " + std::to_string(c.end.value));
        RestartHistory history;
        EXPECT_EQ(exit_code_after(c.end, c.stop_requested, history, std::chrono::steady_clock::now()), c.code);
    }
}

TEST(Supervisor, GivesUpOnAProgramThatCannotStayUp)
{
    RestartHistory history;
    auto start = std::chrono::steady_clock::time_point {} + 1h;
    ChildEnd crash { true, 11 };
    for (int i = 0; i < MAX_RESTARTS; ++i)
        EXPECT_FALSE(exit_code_after(crash, false, history, start + i * 1s));
    EXPECT_EQ(exit_code_after(crash, false, history, start + 10s), 139);
    // Once the window has passed, a crash is followed by a start again.
    EXPECT_FALSE(exit_code_after(crash, false, history, start + RESTART_WINDOW + 1s));
}
