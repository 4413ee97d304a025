/*
 * Turns a page's command call into a C++ call and its answer. dispatch_command finds the name in a
 * constant table and runs the entry's body on the calling thread or in a spawned task; both ways
 * go through run_and_answer, which sends the value or the error to the call's responder. The
 * bodies share one pattern: read the arguments, fetch the state they need from the app, call the
 * command's function and wrap its result as JSON. They return at the first failure, so a bad
 * argument is reported before anything has been changed.
 */
#include "commands/dispatcher.hpp"

#include "commands/autostart.hpp"
#include "commands/lock_state.hpp"
#include "commands/lock_windows.hpp"
#include "commands/shell_commands.hpp"
#include "commands/toast.hpp"
#include "platform/input_clock.hpp"

#include <array>
#include <exception>
#include <memory>

namespace tarvelin::commands {
namespace {

    using shell::Json;

    // Registered by `run` before the application is built.
    Result<std::shared_ptr<LockState>> lock_state_of(const shell::App& app)
    {
        if (auto state = app.lookup_state<LockState>())
            return state;
        return fail("lock state missing");
    }

    // Falls back to the system clock when none is registered, so unlike the lock state a missing
    // clock is not an error.
    std::shared_ptr<platform::InputClock> input_clock_of(const shell::App& app)
    {
        if (auto clock = app.lookup_state<platform::InputClock>())
            return clock;
        return platform::system_input_clock();
    }

    Result<Json> cmd_lock_engage(shell::App& app, const CommandArgs& args)
    {
        auto payload = args.text("payload");
        if (!payload)
            return std::unexpected(payload.error());
        auto state = lock_state_of(app);
        if (!state)
            return std::unexpected(state.error());
        // The double dereference goes through the result, then the shared pointer; the local
        // `state` keeps the LockState alive until the call is over.
        auto count = lock_engage(app, **state, std::move(*payload));
        if (!count)
            return std::unexpected(count.error());
        return Json(*count);
    }

    Result<Json> cmd_lock_release(shell::App& app, const CommandArgs&)
    {
        auto state = lock_state_of(app);
        if (!state)
            return std::unexpected(state.error());
        lock_release(app, **state);
        return nullptr;
    }

    Result<Json> cmd_lock_emergency(shell::App& app, const CommandArgs& args)
    {
        auto until = args.number("until");
        if (!until)
            return std::unexpected(until.error());
        auto prayer = args.text("prayer");
        if (!prayer)
            return std::unexpected(prayer.error());
        auto state = lock_state_of(app);
        if (!state)
            return std::unexpected(state.error());
        // Reached only with both arguments read, so a record is never stored with one half
        // missing.
        lock_emergency(app, **state, EmergencyRecord { *until, std::move(*prayer) });
        return nullptr;
    }

    Result<Json> cmd_lock_payload(shell::App& app, const CommandArgs&)
    {
        auto state = lock_state_of(app);
        if (!state)
            return std::unexpected(state.error());
        return Json((*state)->payload());
    }

    Result<Json> cmd_lock_is_active(shell::App& app, const CommandArgs&)
    {
        auto state = lock_state_of(app);
        if (!state)
            return std::unexpected(state.error());
        return Json((*state)->is_active());
    }

    Result<Json> cmd_lock_take_emergency(shell::App& app, const CommandArgs&)
    {
        auto state = lock_state_of(app);
        if (!state)
            return std::unexpected(state.error());
        return emergency_reply((*state)->take_emergency());
    }

    Result<Json> cmd_idle_seconds(shell::App& app, const CommandArgs&)
    {
        return number_reply(idle_seconds(*input_clock_of(app)));
    }

    Result<Json> cmd_open_settings(shell::App& app, const CommandArgs&)
    {
        show_main_window(app);
        return nullptr;
    }

    Result<Json> cmd_toast_show(shell::App& app, const CommandArgs& args)
    {
        auto until = args.number("until");
        if (!until)
            return std::unexpected(until.error());
        auto shown = toast_show(app, *until);
        if (!shown)
            return std::unexpected(shown.error());
        return nullptr;
    }

    Result<Json> cmd_toast_hide(shell::App& app, const CommandArgs&)
    {
        toast_hide(app);
        return nullptr;
    }

    Result<Json> cmd_autostart_set(shell::App& app, const CommandArgs& args)
    {
        auto on = args.boolean("on");
        if (!on)
            return std::unexpected(on.error());
        auto result = autostart_set(autostart_of(app), *on);
        if (!result)
            return std::unexpected(result.error());
        return Json(*result);
    }

    Result<Json> cmd_autostart_get(shell::App& app, const CommandArgs&)
    {
        Result<bool> result = autostart_enabled(autostart_of(app));
        if (!result)
            return std::unexpected(result.error());
        return Json(*result);
    }

    Result<Json> cmd_android_lock(shell::App&, const CommandArgs& args)
    {
        // The values are dropped; the checks only decide which error the page sees. A missing
        // "command" is reported as such, and a well-formed call gets the ANDROID_ONLY text.
        if (auto command = args.text("command"); !command)
            return std::unexpected(command.error());
        if (auto payload = args.any("payload"); !payload)
            return std::unexpected(payload.error());
        return fail(std::string(ANDROID_ONLY));
    }

    constexpr auto sync = CommandKind::Synchronous;
    constexpr auto async = CommandKind::Asynchronous;

    // Keep the 13 in step with the rows: one row too many does not compile, but one too few leaves
    // a last entry with an empty name and a null body.
    constexpr std::array<CommandEntry, 13> COMMAND_TABLE { {
        { "lock_engage", async, cmd_lock_engage },
        { "lock_release", async, cmd_lock_release },
        { "lock_emergency", async, cmd_lock_emergency },
        { "lock_payload", sync, cmd_lock_payload },
        { "lock_is_active", sync, cmd_lock_is_active },
        { "lock_take_emergency", sync, cmd_lock_take_emergency },
        { "idle_seconds", sync, cmd_idle_seconds },
        { "open_settings", sync, cmd_open_settings },
        { "toast_show", async, cmd_toast_show },
        { "toast_hide", async, cmd_toast_hide },
        { "autostart_set", async, cmd_autostart_set },
        { "autostart_get", async, cmd_autostart_get },
        { "android_lock", async, cmd_android_lock },
    } };

    // Shared by both kinds of command, so it may run on the calling thread or in a task; the
    // body's result becomes exactly one reply when there is a responder.
    void run_and_answer(shell::App& app, const CommandEntry& entry, const shell::CommandCall& call)
    {
        Result<Json> result;
        // Nothing thrown may cross the bridge or leave a worker thread.
        try {
            result = entry.body(app, CommandArgs(entry.name, call.args));
        } catch (const std::exception& e) {
            result = fail(e.what());
        }
        // A call without a responder has still run for its effects; only the answer is dropped.
        if (!call.responder)
            return;
        if (result)
            call.responder->reply_value(*result);
        else
            call.responder->reply_error(result.error().message);
    }

} // namespace

std::span<const CommandEntry> command_table() { return COMMAND_TABLE; }

bool dispatch_command(shell::App& app, shell::CommandCall call)
{
    const CommandEntry* entry = nullptr;
    for (const auto& candidate : COMMAND_TABLE) {
        // The whole name must match, case included; "lock" does not find "lock_engage".
        if (candidate.name == call.name) {
            entry = &candidate;
            break;
        }
    }
    if (!entry)
        return false;

    // The answer goes out before this returns, so a slow body in a Synchronous entry would hold up
    // the calling thread.
    if (entry->kind == CommandKind::Synchronous) {
        run_and_answer(app, *entry, call);
        return true;
    }
    // The task owns the call, and `entry` points into the constant table, so both outlast this
    // function. `app` is held by reference and must live until the task has run.
    app.shell().spawn_command_task(
        [&app, entry, call = std::move(call)] { run_and_answer(app, *entry, call); });
    // Means the call was accepted, not that it succeeded; the task reports a failure through the
    // responder.
    return true;
}

} // namespace tarvelin::commands
