/*
 * Exercises the guard that keeps lock windows raised and focused while a lock is engaged. Each
 * test brings the fake app into a state through its commands or its lock_state, runs the guard and
 * reads back the ordered list of window operations that the fake shell recorded. Most call
 * lock_guard_pass by hand; the thread tests run the loop of start_lock_window_guard through the
 * fake runtime and leave it by throwing from the sleep hook.
 */
#include "commands/lock_guard.hpp"
#include "commands/lock_windows.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// Two monitors side by side give two lock windows, lock-0 and lock-1. The window other-program has
// no lock label and serves as a place outside the lock for the focus to be.
class LockGuard : public ::testing::Test {
protected:
    LockGuard()
    {
        fake.shell.set_monitors({ make_monitor(0, 0, 1920, 1080), make_monitor(1920, 0, 1280, 1024) });
        fake.shell.add_window("other-program");
    }

    void engage()
    {
        ASSERT_TRUE(fake.call("lock_engage", { { "payload", "{}" } })->value());
        // The engage records its own window operations, so they are dropped here and a test sees
        // just what the guard did.
        fake.shell.clear_operations();
    }

    FakeApp fake;
};

// Thrown by a sleep hook to get out of the guard's loop; run_threads lets it through to its
// caller.
struct StopLoop { };

} // namespace

TEST_F(LockGuard, WithoutALockTouchesNoWindow)
{
    fake.shell.add_window("lock-0"); // a leftover of a failed engage
    commands::lock_guard_pass(fake.app);
    EXPECT_TRUE(fake.shell.operations().empty());
}

TEST_F(LockGuard, RaisesEveryLockWindowAndTakesTheFocusBack)
{
    engage();
    fake.shell.set_focus("other-program");
    commands::lock_guard_pass(fake.app);
    // The focus is queried on both windows before anything is changed. Each window is then held in
    // place and raised, and the focus call comes last, made because neither query found the focus
    // in a lock window.
    EXPECT_EQ(fake.shell.operations(),
        (std::vector<std::string> { "lock-0 has_focus", "lock-1 has_focus", "lock-0 hold_in_place",
            "lock-0 set_topmost true", "lock-1 hold_in_place", "lock-1 set_topmost true", "lock-0 focus" }));
    EXPECT_EQ(fake.shell.focused_label(), "lock-0");
}

TEST_F(LockGuard, LeavesTheFocusInASecondLockWindow)
{
    engage();
    fake.shell.set_focus("lock-1");
    commands::lock_guard_pass(fake.app);
    commands::lock_guard_pass(fake.app);
    auto ops = fake.shell.operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "lock-0 set_topmost true"), 2);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "lock-1 set_topmost true"), 2);
    // The leading space matters: it matches "lock-0 focus" but not the query "lock-0 has_focus".
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const auto& op) { return op.ends_with(" focus"); }), 0);
    EXPECT_EQ(fake.shell.focused_label(), "lock-1");
}

TEST_F(LockGuard, FailuresCountAsUnfocusedAndDoNotStopThePass)
{
    engage();
    fake.shell.set_focus("lock-0");
    // lock-0 does have the focus, but a query that fails counts as a no, so the pass ends by
    // focusing it again.
    fake.shell.fail_window_op("lock-0", "has_focus");
    fake.shell.fail_window_op("lock-0", "set_topmost");
    fake.shell.fail_window_op("lock-0", "hold_in_place");
    commands::lock_guard_pass(fake.app);
    auto ops = fake.shell.operations();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "lock-1 set_topmost true"), ops.end());
    EXPECT_EQ(ops.back(), "lock-0 focus");
}

TEST_F(LockGuard, AfterAReleaseDoesNothing)
{
    engage();
    fake.call("lock_release");
    fake.shell.clear_operations();
    commands::lock_guard_pass(fake.app);
    EXPECT_TRUE(fake.shell.operations().empty());
}

TEST_F(LockGuard, ActiveWithoutLockWindowsDoesNothing)
{
    // The flag alone is not enough for a pass to act: with no lock window there is nothing to
    // raise or focus.
    fake.lock_state->set_active(true);
    commands::lock_guard_pass(fake.app);
    EXPECT_TRUE(fake.shell.operations().empty());
}

TEST_F(LockGuard, TheThreadSleepsBeforeEveryPass)
{
    engage();
    fake.shell.set_focus("other-program");
    int sleeps = 0;
    fake.runtime->set_sleep_hook([&](std::chrono::milliseconds) {
        // No pass has run before the first sleep.
        if (sleeps == 0) {
            EXPECT_TRUE(fake.shell.operations().empty());
        }
        // The third sleep throws, so two passes fit between three sleeps. That gives three
        // recorded sleeps of 400 ms and two raises of lock-1.
        if (++sleeps == 3)
            throw StopLoop {};
    });
    ASSERT_TRUE(commands::start_lock_window_guard(fake.app));
    ASSERT_EQ(fake.runtime->pending_threads(), 1u);
    EXPECT_THROW(fake.runtime->run_threads(), StopLoop);
    EXPECT_EQ(fake.runtime->sleeps(), (std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(400))));
    auto ops = fake.shell.operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "lock-1 set_topmost true"), 2);
}

TEST_F(LockGuard, FollowsMonitorsAddedMovedAndRemoved)
{
    engage();
    auto third = make_monitor(3200, 0, 1680, 1050);
    fake.shell.set_monitors({ make_monitor(0, 0, 1920, 1080), make_monitor(1920, 0, 1280, 1024), third });
    commands::lock_guard_pass(fake.app);
    ASSERT_EQ(
        fake.shell.labels(), (std::vector<std::string> { "lock-0", "lock-1", "lock-2", "main", "other-program" }));
    auto added = fake.shell.window("lock-2");
    EXPECT_TRUE(added->options().screen_lock);
    EXPECT_EQ(std::tuple(added->x(), added->y(), added->width(), added->height()), std::tuple(3200, 0, 1680u, 1050u));
    EXPECT_TRUE(added->visible());

    // Nothing changed: nothing is moved again.
    fake.shell.clear_operations();
    commands::lock_guard_pass(fake.app);
    for (const auto& op : fake.shell.operations())
        EXPECT_FALSE(op.find(" move ") != std::string::npos || op.find(" resize ") != std::string::npos) << op;

    // The second monitor grows; the third goes.
    fake.shell.set_monitors({ make_monitor(0, 0, 1920, 1080), make_monitor(1920, 0, 1680, 1050) });
    commands::lock_guard_pass(fake.app);
    EXPECT_EQ(fake.shell.labels(), (std::vector<std::string> { "lock-0", "lock-1", "main", "other-program" }));
    auto grown = fake.shell.window("lock-1");
    EXPECT_EQ(std::tuple(grown->x(), grown->y(), grown->width(), grown->height()), std::tuple(1920, 0, 1680u, 1050u));
    EXPECT_TRUE(fake.lock_state->is_active());
}

TEST_F(LockGuard, OpensNoWindowForMonitorsOnceReleased)
{
    engage();
    fake.call("lock_release");
    fake.shell.set_monitors(
        { make_monitor(0, 0, 1920, 1080), make_monitor(1920, 0, 1280, 1024), make_monitor(3200, 0, 800, 600) });
    commands::lock_guard_pass(fake.app);
    EXPECT_EQ(fake.shell.labels(), (std::vector<std::string> { "main", "other-program" }));
}

TEST_F(LockGuard, KnowsWhileLockWindowsAreOpen)
{
    auto& state = *fake.lock_state;
    EXPECT_FALSE(state.windows_open());
    // A preparation is enough: its windows count as open before any engage.
    ASSERT_TRUE(fake.call("lock_prepare", { { "payload", "{}" } })->value());
    EXPECT_TRUE(state.windows_open());
    ASSERT_TRUE(fake.call("lock_engage", { { "payload", "{}" } })->value());
    EXPECT_TRUE(state.windows_open());
    fake.call("lock_release");
    EXPECT_FALSE(state.windows_open());
    engage();
    fake.call("lock_emergency", { { "until", 1.0 }, { "prayer", "x" } });
    EXPECT_FALSE(state.windows_open());
}

TEST_F(LockGuard, TheThreadWaitsForLockWindowsBeforeItsFirstSleep)
{
    ASSERT_TRUE(commands::start_lock_window_guard(fake.app));
    // Atomic because the hook counts on the guard's thread while the test reads the value on its
    // own.
    std::atomic<int> sleeps = 0;
    fake.runtime->set_sleep_hook([&](std::chrono::milliseconds) {
        ++sleeps;
        throw StopLoop {};
    });
    // The exception has to be caught inside the thread, since one that escapes a std::thread's
    // function ends the process.
    std::thread guard([&] { EXPECT_THROW(fake.runtime->run_threads(), StopLoop); });
    // The guard is parked until windows open; the engage wakes it for its first pass.
    EXPECT_EQ(sleeps.load(), 0);
    ASSERT_TRUE(fake.call("lock_engage", { { "payload", "{}" } })->value());
    guard.join();
    EXPECT_EQ(sleeps.load(), 1);
}
