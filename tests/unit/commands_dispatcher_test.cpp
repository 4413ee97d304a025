/*
 * Sends page commands by name with JSON arguments through a fake app and checks the replies. A
 * name is looked up in the command table, its arguments are read in table order, and the answer
 * comes either before the call returns or later from a task of the fake shell. The lock state and
 * the shell's list of operations then show what a command did or left alone.
 */
#include "app/page_calls.hpp"
#include "commands/replies.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace tarvelin;
using namespace tarvelin::testing;
using shell::Json;

namespace {

// Waits for the reply and gives its error text. A success yields a marker instead, so a missing
// error shows up as a plain mismatch. ASSERT can't be used here, as it needs a function returning
// void.
std::string errors_of(FakeApp& fake, const std::string& name, Json args)
{
    auto reply = fake.call(name, std::move(args));
    EXPECT_TRUE(reply->wait());
    return reply->error().value_or("<no error>");
}

} // namespace

TEST(CommandTable, HasTheFourteenCommandsWithFiveAnsweredAtOnce)
{
    std::set<std::string_view> sync;
    std::set<std::string_view> async;
    // Shell operations share the table but are left out of the count. The other names are split by
    // kind, 5 and 9 making the 14, and the sets make the table's order irrelevant.
    for (const auto& entry : app::page_call_table())
        if (!app::is_shell_operation(entry.name))
            (entry.kind == app::PageCallKind::AtOnce ? sync : async).insert(entry.name);
    EXPECT_EQ(sync,
        (std::set<std::string_view> {
            "lock_payload", "lock_is_active", "lock_take_emergency", "idle_seconds", "open_settings" }));
    EXPECT_EQ(async,
        (std::set<std::string_view> { "lock_engage", "lock_prepare", "lock_release", "lock_emergency", "toast_show",
            "toast_hide", "autostart_set", "autostart_get", "android_lock" }));
}

TEST(CommandTable, SynchronousCommandsAnswerBeforeDispatchReturnsAndTasksLater)
{
    FakeApp fake;
    // Deferred tasks wait for run_tasks(), so answered() right after the call shows whether the
    // reply came at once.
    fake.shell.set_task_mode(FakeShell::TaskMode::Deferred);
    for (const auto& entry : app::page_call_table()) {
        if (app::is_shell_operation(entry.name))
            continue;
        // No arguments are sent, so commands that need some will fail, but for a task command even
        // that error must not come early.
        auto reply = fake.call(std::string(entry.name));
        EXPECT_EQ(reply->answered(), entry.kind == app::PageCallKind::AtOnce) << entry.name;
    }
    fake.shell.run_tasks();
}

TEST(Dispatcher, RefusesNearMissNamesWithTheNotFoundError)
{
    FakeApp fake;
    for (std::string name : { "Lock_engage", "LOCK_RELEASE", "lock_engage ", " lock_engage", "lock_engag",
             "idle_second", "open_settings\n", "toast-show", "", "lock_engagex" }) {
        EXPECT_EQ(app::find_page_call(name), nullptr) << name;
        // The name comes back exactly as sent, blanks and line break included.
        EXPECT_EQ(errors_of(fake, name, Json::object()), "command " + name + " not found");
    }
    EXPECT_TRUE(fake.shell.operations().empty());
}

TEST(Dispatcher, LockEmergencyArgumentErrorsLeaveTheStateAlone)
{
    FakeApp fake;
    // Starts out active, so a refused call that still released the lock would show below.
    fake.lock_state->set_active(true);
    struct Case {
        Json args;
        std::string error;
    };
    // The table order is until, then prayer, whatever order the caller sent, and only the first
    // error is reported. A missing key and a wrong type give different texts; null counts as
    // present with the wrong type.
    std::vector<Case> cases = {
        { Json::object(),
            "invalid args `until` for command `lock_emergency`: command lock_emergency missing required key until" },
        { { { "prayer", "ফজর" } },
            "invalid args `until` for command `lock_emergency`: command lock_emergency missing required key until" },
        { { { "until", "1700000000000" }, { "prayer", "ফজর" } },
            "invalid args `until` for command `lock_emergency`: type must be number, but is string" },
        // Both wrong: the first in table order is named.
        { { { "prayer", 5 }, { "until", true } },
            "invalid args `until` for command `lock_emergency`: type must be number, but is boolean" },
        { { { "until", 1.0 } },
            "invalid args `prayer` for command `lock_emergency`: command lock_emergency missing required key prayer" },
        { { { "until", 1.0 }, { "prayer", nullptr } },
            "invalid args `prayer` for command `lock_emergency`: type must be string, but is null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errors_of(fake, "lock_emergency", c.args), c.error) << c.args.dump();
    EXPECT_FALSE(fake.lock_state->take_emergency());
    EXPECT_TRUE(fake.lock_state->is_active());
    EXPECT_TRUE(fake.shell.operations().empty());
}

TEST(Dispatcher, ArgumentErrorsOfTheOtherCommands)
{
    FakeApp fake;
    EXPECT_EQ(errors_of(fake, "lock_engage", { { "payload", Json::object() } }),
        "invalid args `payload` for command `lock_engage`: type must be string, but is object");
    EXPECT_EQ(errors_of(fake, "toast_show", Json::object()),
        "invalid args `until` for command `toast_show`: command toast_show missing required key until");
    // No conversion takes place: neither the text "true" nor the number 1 passes as a boolean.
    EXPECT_EQ(errors_of(fake, "autostart_set", { { "on", "true" } }),
        "invalid args `on` for command `autostart_set`: type must be boolean, but is string");
    EXPECT_EQ(errors_of(fake, "autostart_set", { { "on", 1 } }),
        "invalid args `on` for command `autostart_set`: type must be boolean, but is number");
    EXPECT_EQ(fake.shell.open_count(), 0);
}

TEST(Dispatcher, AndroidLockReadsBothArgumentsThenRefuses)
{
    FakeApp fake;
    EXPECT_EQ(errors_of(fake, "android_lock", { { "payload", Json::object() } }),
        "invalid args `command` for command `android_lock`: command android_lock missing required key command");
    EXPECT_EQ(errors_of(fake, "android_lock", { { "command", 7 }, { "payload", 1 } }),
        "invalid args `command` for command `android_lock`: type must be string, but is number");
    EXPECT_EQ(errors_of(fake, "android_lock", { { "command", "status" } }),
        "invalid args `payload` for command `android_lock`: command android_lock missing required key payload");
    // Values of five kinds, null included, are accepted as payload once the key is present; only
    // then does the command reach its own refusal.
    for (Json payload : { Json::object(), Json(nullptr), Json(3), Json::array({ 1, 2 }), Json("x") })
        EXPECT_EQ(
            errors_of(fake, "android_lock", { { "command", "setSchedule" }, { "payload", payload } }), "android only");
}

TEST(Dispatcher, UnknownKeysAreIgnored)
{
    FakeApp fake;
    auto reply = fake.call("lock_emergency", { { "prayer", "যোহর" }, { "extra", 1 }, { "until", 12.5 } });
    ASSERT_TRUE(reply->wait());
    EXPECT_EQ(reply->value(), Json(nullptr));
    auto record = fake.lock_state->take_emergency();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->until, 12.5);
    EXPECT_EQ(record->prayer, "যোহর");
}

TEST(Dispatcher, RepliesAreCompactWithCountsAsIntegersAndRecordKeysInOrder)
{
    FakeApp fake;
    // Two monitors lead to the count 2, written as an integer and not as 2.0.
    fake.shell.set_monitors({ make_monitor(0, 0, 1920, 1080), make_monitor(1920, 0, 1280, 1024) });
    auto engaged = fake.call("lock_engage", { { "payload", "{\"kind\":\"prayer\"}" } });
    ASSERT_TRUE(engaged->wait());
    EXPECT_EQ(engaged->value()->dump(), "2");

    // Sent with "prayer" first; answered with "until" first.
    fake.call("lock_emergency", { { "prayer", "ফজর" }, { "until", 1700000000000.5 } });
    // Taking the record also clears it, so the second call gets null.
    auto taken = fake.call("lock_take_emergency");
    EXPECT_EQ(taken->value()->dump(), "{\"until\":1700000000000.5,\"prayer\":\"ফজর\"}");
    EXPECT_EQ(fake.call("lock_take_emergency")->value()->dump(), "null");

    // The payload is a string that happens to hold JSON. It comes back as a string with its inner
    // quotes escaped, even though the lock is no longer active.
    EXPECT_EQ(fake.call("lock_payload")->value()->dump(), "\"{\\\"kind\\\":\\\"prayer\\\"}\"");
    EXPECT_EQ(fake.call("lock_is_active")->value()->dump(), "false");
}

TEST(Dispatcher, NumberRepliesWriteNonFiniteAsNull)
{
    // JSON has no way to write NaN or infinity, so they turn into null.
    EXPECT_EQ(commands::number_reply(std::nan("")).dump(), "null");
    EXPECT_EQ(commands::number_reply(std::numeric_limits<double>::infinity()).dump(), "null");
    EXPECT_EQ(commands::number_reply(-std::numeric_limits<double>::infinity()).dump(), "null");
    EXPECT_EQ(commands::number_reply(0.016).dump(), "0.016");
    EXPECT_EQ(commands::number_reply(4294967.295).dump(), "4294967.295");
}

TEST(IdleSeconds, TheCommandAnswersFromTheAppsClock)
{
    FakeApp fake;
    // The tick count wraps at 2^32 milliseconds. The last input came 296 ms before the wrap and
    // the clock now stands 704 ms after it, which makes 1000 ms or 1.0 seconds; a plain signed
    // difference would fall far below zero.
    fake.input_clock->m_last = 4294967296u - 296u;
    fake.input_clock->m_tick = 704;
    EXPECT_EQ(fake.call("idle_seconds")->value(), shell::Json(1.0));
    fake.input_clock->m_last = std::nullopt;
    EXPECT_EQ(fake.call("idle_seconds")->value()->dump(), "-1.0");
}

TEST(OpenSettings, ShowsRestoresAndFocusesMainEvenWhileLockedAndDespiteFailures)
{
    FakeApp fake;
    fake.lock_state->set_active(true);
    ASSERT_TRUE(fake.shell.window("main")->hide());
    // The middle step fails, yet focus must still be tried after it.
    fake.shell.fail_window_op("main", "restore");
    // Drops the hide from the record, so the list below holds only what the command did.
    fake.shell.clear_operations();

    auto reply = fake.call("open_settings");
    EXPECT_EQ(reply->value(), Json(nullptr));
    EXPECT_EQ(fake.shell.operations(), (std::vector<std::string> { "main show", "main restore", "main focus" }));
    EXPECT_TRUE(fake.shell.window("main")->visible());
    EXPECT_EQ(fake.shell.focused_label(), "main");
}

TEST(OpenSettings, WithoutMainAnswersNull)
{
    FakeApp fake;
    ASSERT_TRUE(fake.shell.window("main")->destroy());
    fake.shell.clear_operations();
    EXPECT_EQ(fake.call("open_settings")->value(), Json(nullptr));
    EXPECT_TRUE(fake.shell.operations().empty());
}

TEST(Dispatcher, EngageAndToastSentTogetherAreAnsweredIndependently)
{
    FakeApp fake;
    // The two tasks may finish in either order here, so each reply is waited for by itself and
    // must carry its own command's value.
    fake.shell.set_task_mode(FakeShell::TaskMode::Threaded);
    auto engaged = fake.call("lock_engage", { { "payload", "{}" } });
    auto toast = fake.call("toast_show", { { "until", 60000.0 } });
    ASSERT_TRUE(engaged->wait());
    ASSERT_TRUE(toast->wait());
    EXPECT_EQ(engaged->value(), Json(1));
    EXPECT_EQ(toast->value(), Json(nullptr));
}
