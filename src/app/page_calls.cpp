/*
 * Answers the page's calls by finding the name in a fixed table and running that entry's body,
 * either at once or as a shell task. A name with a bar must first be admitted for its window and
 * origin. Bodies share one shape: they read their arguments, work on the services held in the
 * app's parts, and return JSON or an Error. One function at the end turns that result into the
 * reply, unless the body has taken the responder to have it answered elsewhere.
 */
#include "app/page_calls.hpp"

#include "commands/autostart.hpp"
#include "commands/lock_state.hpp"
#include "commands/lock_windows.hpp"
#include "commands/log_target.hpp"
#include "commands/replies.hpp"
#include "commands/shell_commands.hpp"
#include "commands/toast.hpp"
#include "config/app_config.hpp"
#include "config/grants.hpp"
#include "services/page_log.hpp"
#include "services/store.hpp"
#include "services/updater/updater.hpp"
#include "services/url_launcher.hpp"

#include <array>
#include <cmath>
#include <exception>

namespace tarvelin::app {
namespace {

    using commands::App;
    using shell::Json;

    // ---- The program's commands ----

    Result<Json> lock_engage(App& app, PageRequest& call)
    {
        // A missing or non-string payload returns from here, so the lock state is touched only by
        // a well-formed call.
        auto payload = TRY(call.args().text("payload"));
        return Json(TRY(commands::lock_engage(app, *app.parts().lock_state, std::move(payload))));
    }

    Result<Json> lock_prepare(App& app, PageRequest& call)
    {
        auto payload = TRY(call.args().text("payload"));
        return Json(TRY(commands::lock_prepare(app, *app.parts().lock_state, std::move(payload))));
    }

    Result<Json> lock_release(App& app, PageRequest&)
    {
        commands::lock_release(app, *app.parts().lock_state);
        // nullptr becomes JSON null: the page gets a successful answer that carries no value.
        return nullptr;
    }

    Result<Json> lock_emergency(App& app, PageRequest& call)
    {
        // Both arguments are read before anything is recorded, so a call with "until" but no
        // "prayer" leaves the lock state as it was.
        auto until = TRY(call.args().number("until"));
        auto prayer = TRY(call.args().text("prayer"));
        commands::lock_emergency(app, *app.parts().lock_state, commands::EmergencyRecord { until, std::move(prayer) });
        return nullptr;
    }

    Result<Json> lock_payload(App& app, PageRequest&) { return Json(app.parts().lock_state->payload()); }

    Result<Json> lock_is_active(App& app, PageRequest&) { return Json(app.parts().lock_state->is_active()); }

    Result<Json> lock_take_emergency(App& app, PageRequest&)
    {
        return commands::emergency_reply(app.parts().lock_state->take_emergency());
    }

    Result<Json> idle_seconds(App& app, PageRequest&)
    {
        return commands::number_reply(commands::idle_seconds(*app.parts().input_clock));
    }

    Result<Json> open_settings(App& app, PageRequest&)
    {
        commands::show_main_window(app);
        return nullptr;
    }

    Result<Json> toast_show(App& app, PageRequest& call)
    {
        auto until = TRY(call.args().number("until"));
        TRY(commands::toast_show(app, until));
        return nullptr;
    }

    Result<Json> toast_hide(App& app, PageRequest&)
    {
        commands::toast_hide(app);
        return nullptr;
    }

    Result<Json> autostart_set(App& app, PageRequest& call)
    {
        auto on = TRY(call.args().boolean("on"));
        // The page is answered with what the command returns, not with the value it asked for.
        return Json(TRY(commands::autostart_set(commands::autostart_of(app), on)));
    }

    Result<Json> autostart_get(App& app, PageRequest&)
    {
        return Json(commands::autostart_enabled(commands::autostart_of(app)));
    }

    Result<Json> android_lock(App&, PageRequest& call)
    {
        // Neither value is used, but both are still required, so a malformed call gets the
        // argument error and only a well-formed one is told that the command is for Android.
        TRY(call.args().text("command"));
        TRY(call.args().any("payload"));
        return fail(std::string(commands::ANDROID_ONLY));
    }

    // ---- The shell's operations that the page uses ----

    Result<std::shared_ptr<services::StoreService>> store_of(const commands::Parts& parts)
    {
        // The store can be absent while the program runs; each store call then fails with the
        // reason kept beside it. Handlers go through this function so that none of them
        // dereferences a null store.
        if (!parts.store)
            return fail(parts.store_unavailable);
        return parts.store;
    }

    // Saving writes the store's file.
    template <Result<void> (services::StoreService::*operation)(std::string_view)>
    Result<Json> store_file(App& app, PageRequest& call)
    {
        auto path = TRY(call.args().text("path"));
        auto store = TRY(store_of(app.parts()));
        // The operation is a template argument, so each instance is a plain function that fits the
        // table like the handwritten bodies.
        TRY(((*store).*operation)(path));
        return nullptr;
    }

    // {"onDisk"}: false while the store has no file yet, which is the program's first start.
    Result<Json> store_load(App& app, PageRequest& call)
    {
        auto path = TRY(call.args().text("path"));
        auto store = TRY(store_of(app.parts()));
        // The load has to succeed before the file is asked about. A failed load is therefore an
        // error, and the page cannot mistake it for a first start.
        TRY(store->load(path));
        return Json { { "onDisk", TRY(store->on_disk(path)) } };
    }

    Result<Json> store_get(App& app, PageRequest& call)
    {
        auto path = TRY(call.args().text("path"));
        auto key = TRY(call.args().text("key"));
        return TRY(store_of(app.parts()))->get(path, key);
    }

    Result<Json> store_set(App& app, PageRequest& call)
    {
        auto path = TRY(call.args().text("path"));
        auto key = TRY(call.args().text("key"));
        // The value may be of any JSON type, null included; leaving the key out is what gets
        // refused.
        auto value = TRY(call.args().any("value"));
        // The inner TRY ends the call when there is no store, the outer one when the store refuses
        // the value.
        TRY(TRY(store_of(app.parts()))->set(path, key, std::move(value)));
        return nullptr;
    }

    Result<Json> log_log(App& app, PageRequest& call)
    {
        auto level_name = TRY(call.args().text("level"));
        auto message = TRY(call.args().text("message"));
        // The level is resolved while the arguments are evaluated, so a name that page_log_level
        // refuses ends the call before anything is logged.
        app.shell().log(TRY(services::page_log_level(level_name)), services::PAGE_LOG_TARGET, message);
        return nullptr;
    }

    Result<Json> opener_open_url(App& app, PageRequest& call)
    {
        auto url = TRY(call.args().text("url"));
        // This check has to stay ahead of the launch: a URL outside the scope must not reach the
        // default handler.
        TRY(config::check_url_scope(url));
        TRY(app.parts().url_launcher->open_with_default_handler(url));
        return nullptr;
    }

    Result<Json> app_version(App&, PageRequest&) { return Json(config::VERSION); }

    // The page's own window: the one whose label the call carries.
    template <Result<void> (shell::Window::*operation)()>
    Result<Json> own_window(App& app, PageRequest& call)
    {
        // The label comes from the call itself and not from its arguments, so a page cannot name
        // another window here. Show and focus run as tasks, so the window is looked up when the
        // task runs and may no longer be found.
        auto window = app.shell().find_window(call.window_label());
        if (!window)
            return fail("window not found: " + call.window_label());
        TRY(((*window).*operation)());
        return nullptr;
    }

    // The same process runs the program afresh, after letting go of its single-instance
    // claim; a new process started beside this one would only hand over to it and end.
    Result<Json> process_restart(App& app, PageRequest&)
    {
        TRY(app.shell().restart_app());
        return nullptr;
    }

    Result<std::string> channel_id(const CallArgs& args, std::string_view key)
    {
        // Both operations that name a channel read its id here, so the download and the fetch
        // accept exactly the same ids.
        auto id = TRY(args.text(key));
        if (!services::updater::ChannelHub::valid_id(id))
            return fail("invalid channel id \"" + id + "\"");
        return id;
    }

    // null, or {"rid", "version", "currentVersion", "date", "body"} (date and body null
    // when the manifest has none).
    Result<Json> updater_check(App& app, PageRequest&)
    {
        auto& updater = *app.parts().updater;
        auto found = TRY(updater.check());
        // Finding no update is a success with null as its answer; a check that failed has already
        // returned an error above.
        if (!found)
            return nullptr;
        const auto& manifest = found->manifest;
        // Both branches are wrapped in Json so that the conditional has one type; an absent text
        // becomes null, and its key stays in the reply.
        auto optional = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
        return Json {
            { "rid", found->id },
            { "version", manifest.version_text },
            { "currentVersion", updater.current_version() },
            { "date", optional(manifest.pub_date) },
            { "body", optional(manifest.notes) },
        };
    }

    // {"rid", "channel"}: progress events go to the page's channel. Answers {"installed": true}
    // once the package is installed (the page then restarts the program into it), or
    // {"offered": path} with the verified package kept for a program the package manager did
    // not install.
    Result<Json> updater_download_and_install(App& app, PageRequest& call)
    {
        // A bad channel id returns directly, since there is no valid channel to close. Once this
        // line has passed, every way out has to close the channel.
        auto channel = TRY(channel_id(call.args(), "channel"));
        const std::string& label = call.window_label();
        auto& channels = *app.parts().channels;
        // The page waits on its channel until it closes, so a refusal closes it too.
        auto refuse = [&](Error error) -> Result<Json> {
            channels.close(label, channel);
            return std::unexpected(std::move(error));
        };
        // TRY is not used here because it would return without closing the channel; the error goes
        // through refuse instead.
        auto rid = call.args().number("rid");
        if (!rid)
            return refuse(rid.error());
        // The id arrives as a double, so this runs before the cast to an integer: 1 passes, 0 and
        // -1 fail the lower bound, and 2.5 fails because its floor is 2.
        if (*rid < 1 || *rid != std::floor(*rid))
            return refuse(Error { "invalid update id" });

        // The callback holds the label and the channel id by reference, so it must not be called
        // after this function returns.
        auto outcome = app.parts().updater->download_and_install(
            uint64_t(*rid), [&](Json event) { channels.post(label, channel, std::move(event)); });
        // Every event is queued before the channel ends, and the channel ends before the
        // answer, so the page has seen the whole download when the answer comes.
        channels.close(label, channel);
        // A failed download is reported only here, after the close above, so the channel ends on
        // failure as well as on success.
        TRY(outcome);
        if (!outcome->installed) {
            app.shell().log(shell::LogLevel::Info, commands::LOG_TARGET,
                "update: verified package kept at " + outcome->offered.string());
            return Json { { "offered", outcome->offered.string() } };
        }
        app.shell().log(shell::LogLevel::Info, commands::LOG_TARGET, "update: package installed");
        return Json { { "installed", true } };
    }

    Result<Json> updater_cancel(App& app, PageRequest&)
    {
        // The download runs as a task and this call at once, so a cancel can arrive while the
        // download is still under way.
        app.parts().updater->cancel_download();
        return nullptr;
    }

    Result<Json> channel_fetch(App& app, PageRequest& call)
    {
        auto id = TRY(channel_id(call.args(), "id"));
        // The hub receives the responder, and with it the duty to answer, so the null returned
        // below is never sent. An invalid id returns before the responder is taken and is answered
        // as an ordinary error.
        app.parts().channels->fetch(call.window_label(), id, call.take_responder());
        return nullptr;
    }

    // An at-once body runs inside handle_page_call and holds up its caller until it returns, so it
    // has to be short. A task body is handed to the shell, and the state it reads may have changed
    // since the page made the call.
    constexpr auto at_once = PageCallKind::AtOnce;
    constexpr auto task = PageCallKind::Task;

    // Operations that touch files, the network or other programs, and commands that build
    // windows, enumerate monitors, use the registry or start threads, run as tasks.
    constexpr std::array<PageCallEntry, 28> PAGE_CALLS { {
        { "lock_engage", task, lock_engage },
        { "lock_prepare", task, lock_prepare },
        { "lock_release", task, lock_release },
        { "lock_emergency", task, lock_emergency },
        { "lock_payload", at_once, lock_payload },
        { "lock_is_active", at_once, lock_is_active },
        { "lock_take_emergency", at_once, lock_take_emergency },
        { "idle_seconds", at_once, idle_seconds },
        { "open_settings", at_once, open_settings },
        { "toast_show", task, toast_show },
        { "toast_hide", task, toast_hide },
        { "autostart_set", task, autostart_set },
        { "autostart_get", task, autostart_get },
        { "android_lock", task, android_lock },

        { "store|load", task, store_load },
        { "store|get", at_once, store_get },
        { "store|set", at_once, store_set },
        { "store|save", task, store_file<&services::StoreService::save> },
        { "log|log", at_once, log_log },
        { "opener|open_url", task, opener_open_url },
        { "app|version", at_once, app_version },
        { "window|show", task, own_window<&shell::Window::show> },
        { "window|set_focus", task, own_window<&shell::Window::focus> },
        { "process|restart", at_once, process_restart },
        { "updater|check", task, updater_check },
        { "updater|download_and_install", task, updater_download_and_install },
        { "updater|cancel", at_once, updater_cancel },
        { config::CHANNEL_FETCH_OPERATION, at_once, channel_fetch },
    } };

    // Both kinds of call end here, so the rules for exceptions and replies are the same whichever
    // way a body was started.
    void run_and_answer(App& app, const PageCallEntry& entry, shell::PageCall call)
    {
        // The request takes over the whole call, responder included; from here on the responder is
        // reached only through the request.
        PageRequest request(entry.name, std::move(call));
        Result<Json> result;
        // Nothing thrown may cross the bridge or leave a worker thread.
        try {
            result = entry.body(app, request);
        } catch (const std::exception& e) {
            // The exception's text becomes the error message, so to the page it looks like any
            // failure that a body returns.
            result = fail(e.what());
        }
        // This is asked after the body has run, because the body may have taken the responder, as
        // channel_fetch does. Whatever the body returned is then dropped, and the page is not
        // answered twice.
        auto responder = request.take_responder();
        if (!responder)
            return;
        if (result)
            responder->reply_value(*result);
        else
            responder->reply_error(result.error().message);
    }

} // namespace

// The bar alone decides: "store|get" is a shell operation and has to be admitted, "lock_engage" is
// a command of the program. A new operation named without a bar would skip that admission.
bool is_shell_operation(std::string_view name) { return name.find('|') != std::string_view::npos; }

std::span<const PageCallEntry> page_call_table() { return PAGE_CALLS; }

// Names must match exactly, case included, and null means that there is no such entry. The pointer
// leads into the constant table, so it stays valid for as long as the program runs.
const PageCallEntry* find_page_call(std::string_view name)
{
    for (const auto& entry : PAGE_CALLS)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

void handle_page_call(App app, shell::PageCall call)
{
    // This refers to the call by reference, so it may be used only before the call is moved into
    // run_and_answer or the task.
    auto refuse = [&](const std::string& message) {
        if (call.responder)
            call.responder->reply_error(message);
    };
    const bool operation = is_shell_operation(call.name);
    // Admission comes before the lookup, so a page that is not admitted gets that refusal whether
    // or not the operation exists. A new shell operation therefore needs a row in the table and
    // must also pass admit.
    if (operation) {
        if (auto admitted = config::admit(call.name, call.window_label, call.origin); !admitted)
            return refuse(admitted.error().message);
    }
    const PageCallEntry* entry = find_page_call(call.name);
    if (!entry)
        return refuse(
            operation ? "operation " + call.name + " is not available" : "command " + call.name + " not found");

    if (entry->kind == PageCallKind::AtOnce)
        return run_and_answer(app, *entry, std::move(call));
    // The task owns copies of what it needs: the app handle and the moved call, with its
    // responder. The entry can stay a bare pointer because the table is constant. The lambda is
    // mutable since it moves the call out, which also means that it can run only once.
    app.shell().spawn_command_task(
        [app, entry, call = std::move(call)]() mutable { run_and_answer(app, *entry, std::move(call)); });
}

} // namespace tarvelin::app
