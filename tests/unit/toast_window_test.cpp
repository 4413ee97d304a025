/*
 * Checks the toast window: first the plain arithmetic for its place, moment and closing delay,
 * then the toast_show and toast_hide calls against a fake shell and runtime. A show closes an
 * earlier toast, opens a hidden window under the same label, places and shows it, and starts a
 * timer thread that closes it. The fake runtime holds such threads back until run_threads, so a
 * test can look at the window before and after its timer. Times are in milliseconds.
 */
#include "commands/toast.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarvelin;
using namespace tarvelin::testing;
using shell::Json;
using std::chrono::milliseconds;

// At scale 1 the window is 330 by 64, 18 from the right edge and 56 from the bottom. Sizes and
// margins are scaled and rounded separately, halves upward: at 1.25 the width 412.5 becomes 413
// and the margin 22.5 becomes 23, so x is 1920 - 413 - 23 = 1484.
TEST(ToastGeometry, ScalesAndRoundsFromTheBottomRight)
{
    struct Case {
        shell::Monitor monitor;
        commands::ToastGeometry expected;
    };
    // A monitor's origin is added in and may be negative: -1920 + 1920 - 348 = -348. A NaN scale
    // turns sizes and margins into 0. A negative scale clamps only the sizes to 0 and keeps the
    // margins' sign, so the corner lands beyond the monitor's edge.
    const Case cases[] = {
        { make_monitor(0, 0, 1920, 1080, 1.0), { 1920 - 330 - 18, 1080 - 56 - 64, 330, 64 } },
        { make_monitor(0, 0, 1920, 1080, 1.25), { 1920 - 413 - 23, 1080 - 70 - 80, 413, 80 } },
        { make_monitor(0, 0, 1920, 1080, 1.5), { 1920 - 495 - 27, 1080 - 84 - 96, 495, 96 } },
        { make_monitor(0, 0, 1920, 1080, 1.75), { 1920 - 578 - 32, 1080 - 98 - 112, 578, 112 } },
        { make_monitor(-1920, 0, 1920, 1080, 1.0), { -348, 960, 330, 64 } },
        { make_monitor(1920, -200, 1280, 1024, 1.0), { 1920 + 1280 - 348, -200 + 1024 - 120, 330, 64 } },
        { make_monitor(0, 0, 1920, 1080, std::nan("")), { 1920, 1080, 0, 0 } },
        { make_monitor(0, 0, 1920, 1080, -1.0), { 1920 - 0 + 18, 1080 + 56, 0, 0 } },
    };
    for (const auto& c : cases) {
        auto g = commands::toast_geometry(c.monitor);
        EXPECT_EQ((std::tuple { g.x, g.y, g.width, g.height }),
            (std::tuple { c.expected.x, c.expected.y, c.expected.width, c.expected.height }))
            << c.monitor.x << "," << c.monitor.y << " @" << c.monitor.scale_factor;
    }
    EXPECT_EQ(commands::toast_geometry(make_monitor(0, 0, 1920, 1080)).x, 1572);
}

// A plain cast from double to int64_t is undefined for NaN and for values out of range, so these
// have fixed answers: 0 for NaN, else the nearer limit. The literal 9223372036854775807.0 is
// stored as 2^63, one above the largest int64_t, so it too is out of range.
TEST(ToastMoment, TruncatesTowardZeroAndSaturates)
{
    constexpr auto max = std::numeric_limits<int64_t>::max();
    constexpr auto min = std::numeric_limits<int64_t>::min();
    const std::pair<double, int64_t> cases[] = {
        { 987.6, 987 },
        { -2.5, -2 },
        { std::nan(""), 0 },
        { 1.7e12 + 0.999, 1700000000000 },
        { 1e30, max },
        { 9223372036854775807.0, max },
        { -1e30, min },
        { std::numeric_limits<double>::infinity(), max },
        { -std::numeric_limits<double>::infinity(), min },
    };
    for (auto [until, expected] : cases)
        EXPECT_EQ(commands::truncate_moment(until), expected) << until;
    EXPECT_EQ(commands::toast_url(987.6), "index.html?screen=toast&until=987");
    EXPECT_EQ(commands::toast_url(-2.5), "index.html?screen=toast&until=-2");
    EXPECT_EQ(commands::toast_url(1e300), "index.html?screen=toast&until=9223372036854775807");
}

// The delay is the time left, at least 0, plus 5000, and at most 900000. With 895000 left the sum
// just meets the limit; with twenty minutes left it is cut down from 1205000. NaN counts as a
// moment long past.
TEST(ToastDelay, IsTheMomentPlusGraceWithinFifteenMinutes)
{
    const double now = 1'700'000'000'000.0;
    const std::pair<double, int64_t> cases[] = {
        { now - 60'000, 5000 },
        { now, 5000 },
        { now + 10'000.9, 15000 },
        { now + 895'000, 900000 },
        { now + 20 * 60'000, 900000 },
        { std::nan(""), 5000 },
        { std::numeric_limits<double>::infinity(), 900000 },
    };
    for (auto [until, expected] : cases)
        EXPECT_EQ(commands::toast_close_delay(until, now), milliseconds(expected)) << until - now;
}

namespace {

class ToastWindow : public ::testing::Test {
protected:
    // The clock stands still at this value, so a moment of 1010000 is ten seconds ahead.
    ToastWindow() { fake.runtime->set_now(1'000'000); }

    // Checks only that an answer came; whether it is a success is for the caller to look up in the
    // responder.
    std::shared_ptr<FakeResponder> show(double until)
    {
        auto reply = fake.call("toast_show", { { "until", until } });
        EXPECT_TRUE(reply->wait());
        return reply;
    }

    FakeApp fake;
};

} // namespace

TEST_F(ToastWindow, OpensUnfocusedInTheCornerAndClosesAfterItsMoment)
{
    fake.shell.set_focus("main");
    EXPECT_EQ(show(1'010'000.7)->value(), Json(nullptr));

    auto toast = fake.shell.window("toast");
    ASSERT_TRUE(toast);
    const auto& o = toast->options();
    EXPECT_EQ(o.url, "index.html?screen=toast&until=1010000");
    EXPECT_EQ(o.title, "বিরতি");
    EXPECT_FALSE(o.decorations);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.minimizable);
    EXPECT_FALSE(o.maximizable);
    EXPECT_TRUE(o.closable);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.focused);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_EQ(fake.shell.focused_label(), "main");
    // Size and place are set while the window is still hidden, so it is never seen at another
    // spot.
    EXPECT_EQ(fake.shell.operations(),
        (std::vector<std::string> { "toast open index.html?screen=toast&until=1010000", "toast resize 330 64",
            "toast move 1572 960", "toast show", "toast set_topmost true" }));
    EXPECT_TRUE(toast->visible());

    // The thread is waiting but has not run. Its sleep comes from the truncated moment: 1010000 -
    // 1000000 + 5000 = 15000.
    ASSERT_EQ(fake.runtime->pending_threads(), 1u);
    fake.runtime->run_threads();
    EXPECT_EQ(fake.runtime->sleeps().back(), milliseconds(15000));
    EXPECT_TRUE(toast->destroyed());
}

TEST_F(ToastWindow, UsesThePrimaryMonitorElseTheSettingsWindowsMonitor)
{
    fake.shell.set_primary(make_monitor(-1920, 0, 1920, 1080));
    show(0);
    EXPECT_EQ(fake.shell.window("toast")->x(), -348);
    EXPECT_EQ(fake.shell.window("toast")->y(), 960);

    // Only without a primary monitor does the other one count. At scale 1.5 this gives x = 3200 -
    // 495 - 27 = 2678 and y = 1024 - 84 - 96 = 844.
    fake.shell.set_primary(std::nullopt);
    fake.shell.set_current(make_monitor(1920, 0, 1280, 1024, 1.5));
    show(0);
    auto toast = fake.shell.window("toast");
    EXPECT_EQ((std::tuple { toast->x(), toast->y(), toast->width(), toast->height() }),
        (std::tuple { 1920 + 1280 - 495 - 27, 1024 - 84 - 96, 495u, 96u }));
}

TEST_F(ToastWindow, FailuresLeaveNoWarningWindowAndNoTimer)
{
    struct Case {
        const char* name;
        std::function<void(FakeShell&)> arrange;
        std::string error;
    };
    // A query that fails ends the call with its own text, while an empty answer moves on to the
    // next choice of monitor.
    std::vector<Case> cases = {
        { "no main", [](FakeShell& s) { (void)s.window("main")->destroy(); }, "main window missing" },
        { "primary query fails", [](FakeShell& s) { s.fail_primary_query("no screen"); }, "no screen" },
        { "current query fails",
            [](FakeShell& s) {
                s.set_primary(std::nullopt);
                s.fail_current_query("no current");
            },
            "no current" },
        { "no monitor at all",
            [](FakeShell& s) {
                s.set_primary(std::nullopt);
                s.set_current(std::nullopt);
            },
            "no monitor detected" },
        { "build fails", [](FakeShell& s) { s.fail_open("toast", "cannot build"); }, "cannot build" },
    };
    for (const auto& c : cases) {
        FakeApp f;
        // An earlier toast is up before the failure is arranged. It must be gone afterwards
        // whichever step fails, or a stale warning would stay on the screen.
        auto old = f.shell.add_window("toast");
        c.arrange(f.shell);
        auto reply = f.call("toast_show", { { "until", 5.0 } });
        EXPECT_EQ(reply->error(), c.error) << c.name;
        EXPECT_TRUE(old->destroyed()) << c.name;
        EXPECT_FALSE(f.shell.window("toast")) << c.name;
        EXPECT_EQ(f.runtime->pending_threads(), 0u) << c.name;
    }
}

// Both windows carry the same label, so a timer cannot tell by the label alone whether the window
// it finds is its own. The sleeps are 1000 + 5000 and 4000 + 5000.
TEST_F(ToastWindow, ASecondShowReplacesTheFirstAndItsTimerSparesTheNewWindow)
{
    show(1'001'000);
    auto first = fake.shell.window("toast");
    show(1'004'000);
    auto second = fake.shell.window("toast");
    EXPECT_TRUE(first->destroyed());
    EXPECT_EQ(fake.shell.labels(), (std::vector<std::string> { "main", "toast" }));
    EXPECT_EQ(second->options().url, "index.html?screen=toast&until=1004000");

    // The first timer wakes while the second warning is up and leaves it alone; the
    // second timer closes it.
    ASSERT_EQ(fake.runtime->pending_threads(), 2u);
    fake.runtime->run_threads();
    EXPECT_TRUE(second->destroyed());
    auto sleeps = fake.runtime->sleeps();
    EXPECT_EQ(sleeps, (std::vector<milliseconds> { milliseconds(6000), milliseconds(9000) }));
}

TEST_F(ToastWindow, OpensWithTheMomentAsItsStartData)
{
    show(1'010'000.7);
    EXPECT_EQ(fake.shell.window("toast")->options().initial_data, "1010000");
    show(-2.5);
    EXPECT_EQ(fake.shell.window("toast")->options().initial_data, "-2");
}

// Two apps in one process use the same label, so what a timer remembers about its window must not
// be shared between apps.
TEST_F(ToastWindow, EachAppsTimerClosesItsOwnWarning)
{
    show(1'001'000);
    auto mine = fake.shell.window("toast");
    FakeApp other;
    other.runtime->set_now(1'000'000);
    EXPECT_TRUE(other.call("toast_show", { { "until", 1'002'000.0 } })->wait());
    auto theirs = other.shell.window("toast");

    fake.runtime->run_threads();
    EXPECT_TRUE(mine->destroyed());
    EXPECT_FALSE(theirs->destroyed());
    other.runtime->run_threads();
    EXPECT_TRUE(theirs->destroyed());
}

// A destroyed window may hold its label a little longer, and opening a second one under it has to
// wait until then.
TEST_F(ToastWindow, WaitsForTheOldLabelToBeFreed)
{
    fake.shell.set_destroy_lag(4);
    show(0);
    show(0);
    EXPECT_TRUE(fake.shell.window("toast"));
    EXPECT_EQ(fake.shell.open_count(), 2);
}

TEST_F(ToastWindow, HideClosesTheWindowAndAnswersNullEitherWay)
{
    EXPECT_EQ(fake.call("toast_hide")->value(), Json(nullptr));
    show(0);
    EXPECT_EQ(fake.call("toast_hide")->value(), Json(nullptr));
    EXPECT_FALSE(fake.shell.window("toast"));
    // Its timer later finds no window.
    fake.runtime->run_threads();
    EXPECT_EQ(fake.shell.labels(), (std::vector<std::string> { "main" }));
}

// The window is already up when the thread fails to start, so the call still answers null and the
// failure only reaches the log.
TEST_F(ToastWindow, ATimerThatCannotStartStillLeavesTheWarningUp)
{
    fake.runtime->fail_spawn("no threads");
    EXPECT_EQ(show(0)->value(), Json(nullptr));
    EXPECT_TRUE(fake.shell.window("toast")->visible());
    ASSERT_FALSE(fake.shell.logs().empty());
    EXPECT_EQ(fake.shell.logs().back().level, shell::LogLevel::Error);
}
