/*
 * Tests the commands that open, show and close the lock windows covering the monitors. A test
 * sends a command through FakeApp::call, which answers on a responder, and then compares the
 * reply, lock_state and the fake shell's window labels, operations and logs. The usual path is an
 * optional lock_prepare that opens hidden windows, a lock_engage that shows or builds them and
 * stores the payload, and a lock_release or lock_emergency that closes them. Later tests add the
 * channel hub, the lock record file and the windows kept ready for a lock by hand.
 */
#include "commands/lock_guard.hpp"
#include "commands/lock_windows.hpp"
#include "platform/lock_record.hpp"
#include "services/updater/channel.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

using namespace tarvelin;
using namespace tarvelin::testing;
using shell::Json;

namespace {

// The second monitor lies to the left of the first, so its negative x has to reach the window
// unchanged. Nothing is engaged yet when a test starts.
class LockWindows : public ::testing::Test {
protected:
    LockWindows() { fake.shell.set_monitors({ make_monitor(0, 0, 1920, 1080), make_monitor(-1920, 0, 1280, 1024) }); }

    // Waits for an answer of either kind, a value or an error, and leaves it to the test to check
    // which one came.
    std::shared_ptr<FakeResponder> prepare(std::string payload = "{\"kind\":\"prayer\"}")
    {
        auto reply = fake.call("lock_prepare", { { "payload", std::move(payload) } });
        EXPECT_TRUE(reply->wait());
        return reply;
    }

    std::shared_ptr<FakeResponder> engage(std::string payload = "{\"kind\":\"prayer\"}")
    {
        auto reply = fake.call("lock_engage", { { "payload", std::move(payload) } });
        EXPECT_TRUE(reply->wait());
        return reply;
    }

    // An engage that only shows the two windows already open; returns the count opened before.
    int engage_showing_the_open_windows(std::string payload)
    {
        // Earlier operations are dropped so that the exact comparison below covers this engage
        // alone.
        fake.shell.clear_operations();
        // open_count is a running total of windows opened, not the number open now, so an
        // unchanged count shows that the engage built none.
        auto opened = fake.shell.open_count();
        EXPECT_EQ(engage(std::move(payload))->value(), Json(2));
        EXPECT_EQ(fake.shell.open_count(), opened);
        EXPECT_EQ(fake.shell.operations(),
            (std::vector<std::string> {
                "lock-0 show", "lock-0 set_topmost true", "lock-1 show", "lock-1 set_topmost true", "lock-0 focus" }));
        return opened;
    }

    // The fake shell lists labels in sorted order, not in the order of opening, so tests can
    // compare whole lists.
    std::vector<std::string> lock_labels()
    {
        std::vector<std::string> out;
        for (const auto& label : fake.shell.labels()) {
            if (commands::is_lock_label(label))
                out.push_back(label);
        }
        return out;
    }

    std::vector<std::string> log_texts()
    {
        std::vector<std::string> out;
        for (const auto& line : fake.shell.logs())
            out.push_back(line.message);
        return out;
    }

    FakeApp fake;
};

} // namespace

// The prefix is compared byte for byte: case matters, nothing may stand before it, and what
// follows need not be a number or be there at all.
TEST(LockLabel, IsAnyLabelStartingWithTheFiveBytes)
{
    for (auto label : { "lock-", "lock-0", "lock-12", "lock-main" })
        EXPECT_TRUE(commands::is_lock_label(label)) << label;
    for (auto label : { "", "lock", "lock0", "Lock-0", "main", "toast", "xlock-0", "lock_0" })
        EXPECT_FALSE(commands::is_lock_label(label)) << label;
}

TEST_F(LockWindows, EngageCoversEveryMonitorWithALockWindow)
{
    auto reply = engage();
    EXPECT_EQ(reply->value(), Json(2));
    EXPECT_TRUE(fake.lock_state->is_active());
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));

    auto first = fake.shell.window("lock-0");
    auto second = fake.shell.window("lock-1");
    EXPECT_EQ(
        (std::tuple { first->x(), first->y(), first->width(), first->height() }), (std::tuple { 0, 0, 1920u, 1080u }));
    EXPECT_EQ((std::tuple { second->x(), second->y(), second->width(), second->height() }),
        (std::tuple { -1920, 0, 1280u, 1024u }));

    // These are the options given at the open, not the present state. visible is false here
    // although the window is showing by now, because it is placed and sized while hidden and shown
    // afterwards.
    const auto& o = first->options();
    EXPECT_EQ(o.url, "index.html");
    EXPECT_EQ(o.title, "তারভেলিন");
    EXPECT_FALSE(o.decorations);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.minimizable);
    EXPECT_FALSE(o.maximizable);
    EXPECT_FALSE(o.closable);
    EXPECT_FALSE(o.visible);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_TRUE(o.focused);
    // Each page has the payload from the start.
    EXPECT_EQ(o.initial_data, "{\"kind\":\"prayer\"}");
    EXPECT_EQ(second->options().initial_data, "{\"kind\":\"prayer\"}");
    // One web process for both: the first takes the one kept ready, the second shares it.
    EXPECT_TRUE(o.take_ready_process && o.share_process_with.empty());
    EXPECT_EQ(second->options().share_process_with, "lock-0");
    EXPECT_FALSE(second->options().take_ready_process);
    EXPECT_TRUE(first->visible() && second->visible());
    EXPECT_EQ(fake.shell.focused_label(), "lock-0");

    // Placed, sized, shown, raised, one monitor at a time; then the first is focused.
    std::vector<std::string> expected = { "lock-0 open index.html", "lock-0 move 0 0", "lock-0 resize 1920 1080",
        "lock-0 show", "lock-0 set_topmost true", "lock-1 open index.html", "lock-1 move -1920 0",
        "lock-1 resize 1280 1024", "lock-1 show", "lock-1 set_topmost true", "lock-0 focus" };
    EXPECT_EQ(fake.shell.operations(), expected);
    EXPECT_EQ(
        log_texts(), (std::vector<std::string> { "lock_engage: 2 monitor(s)", "lock_engage: 2 lock window(s) up" }));
    for (const auto& line : fake.shell.logs()) {
        EXPECT_EQ(line.level, shell::LogLevel::Info);
        EXPECT_EQ(line.target, "velmora_lib");
    }
}

TEST_F(LockWindows, TheUserCannotCloseALockWindow)
{
    engage();
    // This is a request to close, which a lock window turns down. lock_release goes through
    // destroy instead, so the refusal does not keep it from ending the lock.
    EXPECT_FALSE(fake.shell.window("lock-0")->request_close());
    EXPECT_EQ(lock_labels().size(), 2u);
}

TEST_F(LockWindows, EngageWhileEngagedOnlyReplacesThePayload)
{
    engage("first");
    fake.shell.clear_operations();
    auto logs_before = fake.shell.logs().size();

    EXPECT_EQ(engage("second")->value(), Json(2));
    // Still the two windows of the first engage. The reply of 2 counts the windows covering the
    // monitors, not windows newly opened.
    EXPECT_EQ(fake.shell.open_count(), 2);
    EXPECT_EQ(fake.shell.operations(), std::vector<std::string> {});
    EXPECT_EQ(fake.shell.logs().size(), logs_before);
    EXPECT_EQ(fake.call("lock_payload")->value(), Json("second"));
}

TEST_F(LockWindows, EngageWithTheFlagSetButNoWindowsBuildsAFullSet)
{
    // The flag alone does not pass for an engaged lock. Without windows behind it, taking the
    // shortcut of replacing the payload would leave the monitors uncovered.
    fake.lock_state->set_active(true);
    EXPECT_EQ(engage()->value(), Json(2));
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));
}

// These failures come before any window is touched. The payload is stored ahead of the checks, so
// it is kept even though the engage fails, while the flag, the old windows and the log stay as
// they were.
TEST_F(LockWindows, EngageFailuresKeepThePayloadAndLeaveTheRestAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(FakeShell&)> arrange;
        std::string error;
    };
    std::vector<Case> cases = {
        { "no main", [](FakeShell& s) { (void)s.window("main")->destroy(); }, "main window missing" },
        { "monitor query fails", [](FakeShell& s) { s.fail_monitor_query("display gone"); }, "display gone" },
        { "no monitors", [](FakeShell& s) { s.set_monitors({}); }, "no monitor detected" },
    };
    for (const auto& c : cases) {
        // Each case gets an app of its own because arrange damages the shell, for instance by
        // destroying the main window.
        FakeApp f;
        // A leftover lock window is closed once the checks have passed, so here it must survive.
        auto stale = f.shell.add_window("lock-7");
        f.lock_state->set_active(false);
        c.arrange(f.shell);
        auto reply = f.call("lock_engage", { { "payload", "p" } });
        EXPECT_EQ(reply->error(), c.error) << c.name;
        EXPECT_EQ(f.lock_state->payload(), "p") << c.name;
        EXPECT_FALSE(f.lock_state->is_active()) << c.name;
        EXPECT_FALSE(stale->destroyed()) << c.name;
        EXPECT_EQ(f.shell.open_count(), 0) << c.name;
        EXPECT_TRUE(f.shell.logs().empty()) << c.name;
    }
}

// Once the checks have passed, a failure is not rolled back. The leftover lock-5 is already
// closed, lock-0 stays up and visible, and the third monitor gets no window after lock-1 fails.
// The flag is set for a full set, so it stays clear.
TEST_F(LockWindows, ABuildFailureLeavesTheEarlierWindowsUpAndTheFlagClear)
{
    fake.shell.set_monitors(
        { make_monitor(0, 0, 1920, 1080), make_monitor(1920, 0, 1920, 1080), make_monitor(3840, 0, 1920, 1080) });
    auto stale = fake.shell.add_window("lock-5");
    fake.shell.fail_open("lock-1", "web view refused");
    fake.shell.set_focus("main");

    auto reply = engage("payload-1");
    EXPECT_EQ(reply->error(), "web view refused");
    EXPECT_EQ(fake.lock_state->payload(), "payload-1");
    EXPECT_FALSE(fake.lock_state->is_active());
    EXPECT_TRUE(stale->destroyed());
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0" }));
    EXPECT_TRUE(fake.shell.window("lock-0")->visible());
    // Focusing comes after the whole set is up, so a partial set leaves the focus where it was.
    EXPECT_EQ(fake.shell.focused_label(), "main");
    auto logs = fake.shell.logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].level, shell::LogLevel::Error);
    EXPECT_EQ(logs[1].message, "lock window lock-1 failed to build: web view refused");

    // The next engage closes the partial set before opening a new one.
    auto partial = fake.shell.window("lock-0");
    fake.shell.set_monitors({ make_monitor(0, 0, 1920, 1080) });
    EXPECT_EQ(engage()->value(), Json(1));
    EXPECT_TRUE(partial->destroyed());
    EXPECT_TRUE(fake.lock_state->is_active());
}

// Placing, showing, raising and focusing are best effort. A window that opened counts towards the
// reply even if each of these fails on it, in contrast to a failed open, which ends the engage
// with an error.
TEST_F(LockWindows, FailingWindowOperationsAreIgnoredAndTheWindowCounted)
{
    for (auto op : { "move", "resize", "show", "set_topmost" })
        fake.shell.fail_window_op("lock-1", op);
    fake.shell.fail_window_op("lock-0", "focus");
    EXPECT_EQ(engage()->value(), Json(2));
    EXPECT_TRUE(fake.lock_state->is_active());
}

// The new set needs the label lock-0 again, and a destroyed window keeps its label for a while
// here. The recorded sleeps show that the engage waited for the label instead of failing on it.
TEST_F(LockWindows, AStaleLabelFreedLateIsWaitedFor)
{
    fake.shell.add_window("lock-0");
    fake.shell.set_destroy_lag(3);
    EXPECT_EQ(engage()->value(), Json(2));
    EXPECT_FALSE(fake.runtime->sleeps().empty());
}

TEST_F(LockWindows, ReleaseClosesOnlyLockWindowsWhateverTheFlag)
{
    engage();
    // Neither "toast" nor "lock" starts with "lock-", so the release must pass over both.
    fake.shell.add_window("toast");
    fake.shell.add_window("lock");
    // A window that cannot be destroyed does not turn the release into an error: the reply is
    // still null and the flag is still cleared.
    fake.shell.fail_window_op("lock-0", "destroy");
    EXPECT_EQ(fake.call("lock_release")->value(), Json(nullptr));
    EXPECT_FALSE(fake.lock_state->is_active());
    // lock-0 refused to go; the others still went.
    EXPECT_EQ(fake.shell.labels(), (std::vector<std::string> { "lock", "lock-0", "main", "toast" }));
    EXPECT_EQ(fake.lock_state->payload(), "{\"kind\":\"prayer\"}");

    fake.shell.clear_operations();
    EXPECT_EQ(fake.call("lock_release")->value(), Json(nullptr));
    EXPECT_FALSE(fake.lock_state->is_active());
}

TEST_F(LockWindows, EmergencyStoresTheRecordThenEndsTheLock)
{
    engage();
    fake.call("lock_emergency", { { "until", 1.0 }, { "prayer", "first" } });
    // By now the lock is over, yet the call still stores its record, which replaces the first one
    // as it was not taken yet.
    fake.call("lock_emergency", { { "until", 2.0 }, { "prayer", "আসর" } });
    EXPECT_FALSE(fake.lock_state->is_active());
    EXPECT_TRUE(lock_labels().empty());
    EXPECT_EQ(fake.call("lock_take_emergency")->value(), (Json { { "until", 2.0 }, { "prayer", "আসর" } }));
    // Taking the record also clears it, so a second take answers null.
    EXPECT_EQ(fake.call("lock_take_emergency")->value(), Json(nullptr));
}

// The main page waits on its channel instead of asking for the record every second: the
// word comes once the record is stored and the windows are gone, with or without a lock.
TEST_F(LockWindows, EmergencyTellsTheMainPagesChannelAfterTheWindowsAreClosed)
{
    // The fetch and the emergency have to meet in the same hub, so it is put in place before
    // either is sent.
    fake.app.parts().channels = std::make_shared<services::updater::ChannelHub>();
    auto waiting = fake.call("channel|fetch", { { "id", "lock-emergency" } });
    engage();
    // A fetch with no message to deliver stays open, and an engage sends nothing on this channel.
    EXPECT_FALSE(waiting->answered());
    fake.call("lock_emergency", { { "until", 1.0 }, { "prayer", "x" } })->wait();
    ASSERT_TRUE(waiting->wait());
    // The message is just true, a signal without the record. The page then gets the record itself
    // through lock_take_emergency.
    EXPECT_EQ(waiting->value()->dump(), "{\"messages\":[true],\"closed\":false}");
    EXPECT_TRUE(lock_labels().empty());
    EXPECT_EQ(fake.call("lock_take_emergency")->value()->dump(), "{\"until\":1.0,\"prayer\":\"x\"}");

    // Told while nobody waits: the next fetch answers at once.
    fake.call("lock_emergency", { { "until", 2.0 }, { "prayer", "y" } })->wait();
    auto later = fake.call("channel|fetch", { { "id", "lock-emergency" } });
    ASSERT_TRUE(later->wait());
    EXPECT_EQ(later->value()->dump(), "{\"messages\":[true],\"closed\":false}");
}

TEST_F(LockWindows, EmergencyWithoutALockStillLeavesItsRecord)
{
    fake.call("lock_emergency", { { "until", 5.0 }, { "prayer", "অজানা" } });
    EXPECT_EQ(fake.call("lock_take_emergency")->value()->dump(), "{\"until\":5.0,\"prayer\":\"অজানা\"}");
}

TEST_F(LockWindows, PayloadStartsEmptyAndOutlivesTheLock)
{
    // Before the first engage the payload is an empty string, not null. After that a release
    // leaves it as it is.
    EXPECT_EQ(fake.call("lock_payload")->value(), Json(""));
    engage("kept");
    fake.call("lock_release");
    EXPECT_EQ(fake.call("lock_payload")->value(), Json("kept"));
}

// A release sent while an engage is still opening windows must not leave part of a set
// engaged: it waits for the engage and then closes everything.
TEST_F(LockWindows, AReleaseDuringAnEngageLeavesNoLockBehind)
{
    // Guards release_sent and resume, through which the opening thread and the test take turns.
    std::mutex mutex;
    std::condition_variable cv;
    // Set by the hook when the engage reaches lock-1, which is before the test sends its release.
    bool release_sent = false;
    bool resume = false;
    fake.shell.set_open_hook([&](const shell::WindowOptions& options) {
        if (options.label != "lock-1")
            return;
        std::unique_lock lock(mutex);
        release_sent = true;
        cv.notify_all();
        // Holds the engage in the middle of its set, with lock-0 open and lock-1 not. The wait
        // gives up the mutex, so the test can look at release_sent and set resume meanwhile.
        cv.wait(lock, [&] { return resume; });
    });
    // Commands have to run off the test's thread, or the hook would block the very thread that is
    // to let it go on.
    fake.shell.set_task_mode(FakeShell::TaskMode::Threaded);

    auto engaged = fake.call("lock_engage", { { "payload", "p" } });
    {
        std::unique_lock lock(mutex);
        // The flag is checked as well as the signal, so a notification sent before this wait began
        // is not lost. The five seconds keep a broken engage from hanging the test.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return release_sent; }));
    }
    auto released = fake.call("lock_release");
    // Give the release every chance to run through; it must still be waiting.
    EXPECT_FALSE(released->wait(std::chrono::milliseconds(200)));
    {
        std::lock_guard lock(mutex);
        resume = true;
    }
    cv.notify_all();
    ASSERT_TRUE(engaged->wait());
    ASSERT_TRUE(released->wait());
    fake.shell.wait_for_tasks();

    // The engage was not cut short: it reports its full set of two, and the release then closes
    // both.
    EXPECT_EQ(engaged->value(), Json(2));
    EXPECT_EQ(released->value(), Json(nullptr));
    EXPECT_FALSE(fake.lock_state->is_active());
    EXPECT_TRUE(lock_labels().empty());
}

TEST_F(LockWindows, PreparedWindowsWaitHiddenAndAnEngageOnlyShowsThem)
{
    // Leaves a stored payload behind, which shows further down that a preparation does not
    // overwrite it.
    engage("earlier");
    fake.call("lock_release");
    fake.shell.clear_operations();
    auto logs_before = fake.shell.logs().size();

    EXPECT_EQ(prepare("soon")->value(), Json(2));
    // The same opening, placing and sizing as an engage, without the show, the raise and the
    // focus.
    EXPECT_EQ(fake.shell.operations(),
        (std::vector<std::string> { "lock-0 open index.html", "lock-0 move 0 0", "lock-0 resize 1920 1080",
            "lock-1 open index.html", "lock-1 move -1920 0", "lock-1 resize 1280 1024" }));
    for (auto label : { "lock-0", "lock-1" }) {
        EXPECT_FALSE(fake.shell.window(label)->visible()) << label;
        EXPECT_EQ(fake.shell.window(label)->options().initial_data, "soon") << label;
    }
    // Not engaged: the stored payload stays the last engagement's, and the guard leaves them.
    EXPECT_FALSE(fake.lock_state->is_active());
    EXPECT_EQ(fake.call("lock_payload")->value(), Json("earlier"));
    EXPECT_EQ(fake.shell.logs().size(), logs_before + 1);
    EXPECT_EQ(fake.shell.logs().back().message, "lock_prepare: 2 lock window(s) ready");

    // The same preparation again opens nothing.
    fake.shell.clear_operations();
    // The reply counts windows opened by this call. Payload and monitors are the same as before,
    // so the ready set is kept and the count is 0.
    EXPECT_EQ(prepare("soon")->value(), Json(0));
    EXPECT_EQ(fake.shell.operations(), std::vector<std::string> {});

    // The engage shows them in place; its reply and log lines are an ordinary engage's.
    auto opened = engage_showing_the_open_windows("now");
    EXPECT_TRUE(fake.lock_state->is_active());
    EXPECT_EQ(fake.call("lock_payload")->value(), Json("now"));
    auto logs = log_texts();
    EXPECT_EQ(std::vector<std::string>(logs.end() - 2, logs.end()),
        (std::vector<std::string> { "lock_engage: 2 monitor(s)", "lock_engage: 2 lock window(s) up" }));

    // Shown once: the next engage after a release builds its own.
    fake.call("lock_release");
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
    EXPECT_EQ(engage()->value(), Json(2));
    EXPECT_EQ(fake.shell.open_count(), opened + 2);
}

// Preparing again with another payload closes the old windows and opens a new set, so that each
// page starts with the new text. Under a lock the call does nothing and answers 0, since its
// windows are the ones covering the monitors.
TEST_F(LockWindows, PreparingIsRedoneForANewPayloadAndSkippedUnderALock)
{
    prepare("first");
    auto first = fake.shell.window("lock-0");
    EXPECT_EQ(prepare("second")->value(), Json(2));
    EXPECT_TRUE(first->destroyed());
    EXPECT_EQ(fake.shell.window("lock-0")->options().initial_data, "second");

    engage();
    fake.shell.clear_operations();
    EXPECT_EQ(prepare("third")->value(), Json(0));
    EXPECT_EQ(fake.shell.operations(), std::vector<std::string> {});
    EXPECT_TRUE(fake.lock_state->is_active());
}

// Both apps use the labels lock-0 and lock-1. If the record of prepared windows were shared
// between them, the other's release would wipe it, and the last prepare here would open a new set
// and answer 2 instead of 0.
TEST_F(LockWindows, EachAppKeepsItsOwnRecordOfTheLockWindows)
{
    prepare("soon");

    // Another application engages and releases a lock of its own on the same monitors.
    FakeApp other;
    other.shell.set_monitors({ make_monitor(0, 0, 1920, 1080), make_monitor(-1920, 0, 1280, 1024) });
    EXPECT_EQ(other.call("lock_engage", { { "payload", "{\"kind\":\"break\"}" } })->value(), Json(2));
    other.call("lock_release");

    // This one's prepared windows are still the ones for its next engage.
    fake.shell.clear_operations();
    EXPECT_EQ(prepare("soon")->value(), Json(0));
    EXPECT_EQ(fake.shell.operations(), std::vector<std::string> {});
}

// The windows were sized for monitors that are gone. The engage does not resize them but closes
// the whole set, lock-1 included, and builds one window for the single new monitor.
TEST_F(LockWindows, PreparedWindowsForOtherMonitorsAreReplacedByTheEngage)
{
    prepare();
    auto old = fake.shell.window("lock-0");
    fake.shell.set_monitors({ make_monitor(0, 0, 2560, 1440) });
    EXPECT_EQ(engage()->value(), Json(1));
    EXPECT_TRUE(old->destroyed());
    auto fresh = fake.shell.window("lock-0");
    EXPECT_EQ((std::tuple { fresh->width(), fresh->height() }), (std::tuple { 2560u, 1440u }));
    EXPECT_TRUE(fresh->visible());
    EXPECT_EQ(lock_labels(), std::vector<std::string> { "lock-0" });
}

// Unlike a failed engage, which leaves lock-0 up, a failed preparation closes what it had already
// opened, since no lock is asking for a cover yet.
TEST_F(LockWindows, APreparationThatFailsLeavesNothingBehind)
{
    fake.shell.fail_open("lock-1", "web view refused");
    EXPECT_EQ(prepare()->error(), "web view refused");
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
    fake.shell.set_monitors({});
    EXPECT_EQ(prepare()->error(), "no monitor detected");
    // A call without the payload argument is answered with an error.
    EXPECT_TRUE(fake.call("lock_prepare", {})->error().has_value());
}

TEST_F(LockWindows, UnusedPreparedWindowsAreClosedOnceTheirTimeIsUp)
{
    using commands::LOCK_PREPARED_HOLD;
    // The runtime's clock is in milliseconds and is set by hand, so the age of the preparation is
    // exact.
    fake.runtime->set_now(1'000'000);
    prepare();
    auto hold_ms = double(std::chrono::milliseconds(LOCK_PREPARED_HOLD).count());
    // One millisecond short of the hold the windows stay. At exactly the hold they are closed, so
    // the limit itself counts as expired.
    fake.runtime->set_now(1'000'000 + hold_ms - 1);
    commands::lock_guard_pass(fake.app);
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));

    fake.runtime->set_now(1'000'000 + hold_ms);
    // The pass of the guard is what closes them, even though no lock is engaged.
    commands::lock_guard_pass(fake.app);
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
    EXPECT_EQ(fake.shell.logs().back().message, "lock_prepare: prepared lock windows closed unused");

    // A clock set back does not keep them either.
    prepare();
    // The clock now reads earlier than the preparation. Waiting for it to catch up could keep the
    // hidden windows for a long time, so a negative age closes them as well.
    fake.runtime->set_now(0);
    commands::lock_guard_pass(fake.app);
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
}

// While the settings window is shown, a lock by hand finds its windows open and its pages
// loaded: hidden, without a payload, until the engage hands them its own and shows them.
TEST_F(LockWindows, ReadyWindowsWaitHiddenForALockByHandAndTakeItsPayloadBeforeTheShow)
{
    auto channels = std::make_shared<services::updater::ChannelHub>();
    fake.app.parts().channels = channels;
    // Plays the page of the given window asking for its payload. The reply stays unanswered unless
    // a payload is waiting or comes later, so answered() tells whether one was handed over.
    auto handed = [&](const char* label) {
        auto reply = std::make_shared<FakeResponder>();
        channels->fetch(label, "lock-payload", reply);
        return reply;
    };
    fake.runtime->set_now(1'000'000);
    commands::keep_lock_windows_ready(fake.app, true);
    // The windows are opened after a pause, which the fake runtime records.
    EXPECT_EQ(fake.runtime->sleeps().back(), commands::LOCK_READY_AFTER);
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));
    for (auto label : { "lock-0", "lock-1" }) {
        EXPECT_FALSE(fake.shell.window(label)->visible()) << label;
        EXPECT_EQ(fake.shell.window(label)->options().initial_data, "") << label;
    }
    EXPECT_EQ(fake.shell.logs().back().message, "lock windows kept ready: 2");
    EXPECT_FALSE(fake.lock_state->is_active());
    // They are no lock: the guard sleeps beside them, and a cover left by an earlier run does
    // not wait for them, though it does for a change to the windows under way.
    EXPECT_FALSE(fake.lock_state->windows_open());
    EXPECT_FALSE(commands::lock_windows_open_for_a_lock(*fake.lock_state));
    {
        // held proves that the other thread is inside the windows' lock before the question is
        // asked, and done lets it leave. The question must be answered without waiting for that
        // lock: done is set after it, so a blocking call would hang here.
        std::promise<void> held, done;
        auto holding = held.get_future();
        auto ending = done.get_future();
        std::thread changing([&] {
            fake.lock_state->windows().with([&](auto&) {
                held.set_value();
                ending.wait();
            });
        });
        holding.wait();
        EXPECT_TRUE(commands::lock_windows_open_for_a_lock(*fake.lock_state));
        done.set_value();
        changing.join();
    }

    // Not closed as an unused preparation is, for as long as the settings window is shown.
    fake.runtime->set_now(1'000'000 + 10 * double(std::chrono::milliseconds(commands::LOCK_PREPARED_HOLD).count()));
    commands::lock_guard_pass(fake.app);
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));

    // The page is already waiting when the engage comes. It started with empty initial data, so
    // this channel is how the payload reaches it.
    auto waiting = handed("lock-0");
    auto opened = engage_showing_the_open_windows("now");
    EXPECT_TRUE(fake.lock_state->windows_open());
    ASSERT_TRUE(waiting->answered());
    EXPECT_EQ(waiting->value()->dump(), "{\"messages\":[\"now\"],\"closed\":false}");

    // After the lock, a fresh set is made ready. What lock-1's page never fetched is not for
    // the new page of that label.
    fake.call("lock_release");
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));
    // A whole new set was opened. The windows just used are not hidden and kept for the next lock.
    EXPECT_EQ(fake.shell.open_count(), opened + 2);
    EXPECT_FALSE(fake.shell.window("lock-0")->visible());
    // The payload "now" was left over for lock-1's old page. Handed to the new one, it would show
    // the payload of a lock that has ended.
    EXPECT_FALSE(handed("lock-1")->answered());

    // A lock the engine prepares takes their place; an engage of the same payload hands nothing.
    prepare("due");
    EXPECT_EQ(fake.shell.window("lock-0")->options().initial_data, "due");
    EXPECT_TRUE(fake.lock_state->windows_open());
    auto unhanded = handed("lock-1");
    engage("due");
    EXPECT_FALSE(unhanded->answered());
    // The settings window still counts as shown, so this release makes another ready set, which
    // the next call has to close.
    fake.call("lock_release");

    // Once the settings window is hidden they close, and no release opens them again.
    commands::keep_lock_windows_ready(fake.app, false);
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
    engage();
    fake.call("lock_release");
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
}

TEST_F(LockWindows, AnEngagedLockIsWrittenDownUntilItEnds)
{
    auto folder = std::filesystem::temp_directory_path() / ("tarvelin-lock-windows-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    auto file = std::make_shared<platform::LockRecordFile>(folder / "lock");
    // Without this part the lock would have no file to be written to, so it is set before the
    // first engage.
    fake.app.parts().lock_record = file;
    auto now = platform::read_clocks();
    // Builds a payload with the two fields that the record is made from.
    auto payload = [&](const char* kind, double ends_at) {
        return Json { { "kind", kind }, { "endsAt", ends_at } }.dump();
    };

    engage(payload("break", now.wall_ms + 60'000));
    auto record = file->unexpired(platform::read_clocks());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, "break");
    EXPECT_EQ(record->ends_at_ms, now.wall_ms + 60'000);
    // An engage under the lock with another end moves the record's end too.
    engage(payload("break", now.wall_ms + 90'000));
    // Replacing the payload under a running lock opens no window, yet the file has to follow. With
    // the old end, a restart would give up the cover 30 seconds early.
    EXPECT_EQ(file->read()->ends_at_ms, now.wall_ms + 90'000);
    fake.call("lock_release")->wait();
    EXPECT_FALSE(file->read());

    engage(payload("prayer", now.wall_ms + 60'000));
    EXPECT_TRUE(file->read());
    fake.call("lock_emergency", { { "until", now.wall_ms }, { "prayer", "যোহর" } })->wait();
    // An emergency ends the lock as a release does, so its record goes too. Left in place, it
    // would still count as a lock for the rest of the minute.
    EXPECT_FALSE(file->read());
    // A payload without an end is no lock a restart could cover.
    engage("{\"kind\":\"prayer\"}");
    EXPECT_FALSE(file->read());
    std::filesystem::remove_all(folder);
}

TEST_F(LockWindows, APayloadAboveTheBoundIsRefusedAndTheLockGoesOn)
{
    engage("small");
    std::string big(commands::LOCK_PAYLOAD_MAX_BYTES + 1, 'x');
    // The refusal comes before the payload is stored, so the running lock keeps "small", its flag
    // and its windows.
    EXPECT_EQ(engage(big)->error(), "lock payload too large: 65537 bytes (at most 65536)");
    EXPECT_EQ(fake.call("lock_payload")->value(), Json("small"));
    EXPECT_TRUE(fake.lock_state->is_active());
    EXPECT_EQ(lock_labels(), (std::vector<std::string> { "lock-0", "lock-1" }));
    // The bound is inclusive: 65536 bytes are accepted and 65537 are not.
    EXPECT_EQ(engage(std::string(commands::LOCK_PAYLOAD_MAX_BYTES, 'x'))->value(), Json(2));

    fake.call("lock_release")->wait();
    // A preparation has the same bound and checks it before any window is opened.
    EXPECT_EQ(prepare(big)->error(), "lock payload too large: 65537 bytes (at most 65536)");
    EXPECT_EQ(lock_labels(), std::vector<std::string> {});
}
