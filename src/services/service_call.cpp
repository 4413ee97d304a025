/*
 * Takes an operation sent by a page, checks it against the grants, finds its name in a fixed table
 * and runs the matching handler, which replies through the call's responder. The handlers here
 * that take arguments read them as Results, reply with the first failure and dereference them only
 * after that check. Work done in memory is answered inline, while store files, URLs and window
 * operations go to a command task. A task captures its own copies, because the call and the
 * services are passed by reference and may be gone when it runs.
 */
#include "services/service_call.hpp"

#include "commands/command_args.hpp"
#include "config/app_config.hpp"
#include "config/grants.hpp"
#include "services/page_log.hpp"
#include "services/services.hpp"
#include "services/updater/calls.hpp"

#include <array>
#include <functional>
#include <optional>

namespace tarvelin::services {

namespace {

    using shell::Json;
    using Responder = std::shared_ptr<shell::Responder>;

    // A success that has no value is still sent, as null, so the page gets an answer either way.
    void answer(const Responder& responder, const Result<void>& result)
    {
        if (result)
            responder->reply_value(nullptr);
        else
            responder->reply_error(result.error().message);
    }

    void answer(const Responder& responder, const Result<Json>& result)
    {
        if (result)
            responder->reply_value(*result);
        else
            responder->reply_error(result.error().message);
    }

    // The first failure among the arguments read, in reading order.
    template <class... T>
    std::optional<Error> first_error(const Result<T>&... results)
    {
        // The comma fold runs `note` on the results from left to right, and `!error` keeps the
        // first failure from being replaced. If both path and store failed, first_error(path,
        // store) gives the error of path.
        std::optional<Error> error;
        auto note = [&](const auto& result) {
            if (!error && !result)
                error = result.error();
        };
        (note(results), ...);
        return error;
    }

    // Turns a null store into an ordinary failure with the recorded reason, so callers can pass it
    // to first_error together with their arguments. The returned pointer shares ownership, which
    // lets a task keep the store alive.
    Result<std::shared_ptr<StoreService>> store_of(const Services& services)
    {
        if (!services.store)
            return fail(services.store_unavailable);
        return services.store;
    }

    // Operations that touch files or other programs run as tasks, off the event loop.
    using Handler = void (*)(shell::App&, Services&, ServiceCall&);

    // Loading and saving read or write the store's file, so both run as a task.
    void spawn_store_file_task(shell::App& app, Services& services, ServiceCall& call,
        Result<void> (StoreService::*operation)(std::string_view))
    {
        commands::CommandArgs args(call.operation, call.args);
        auto path = args.text("path");
        auto store = store_of(services);
        if (auto error = first_error(path, store))
            return call.responder->reply_error(error->message);
        // `operation` points to StoreService::load or StoreService::save, and std::invoke calls it
        // through the shared pointer. The path is captured as a copy, since `args` and `call` end
        // with the handlers while the task may still be running.
        app.shell().spawn_command_task(
            [operation, store = *store, path = *path, responder = call.responder] {
                answer(responder, std::invoke(operation, store, path));
            });
    }

    void store_load(shell::App& app, Services& services, ServiceCall& call)
    {
        spawn_store_file_task(app, services, call, &StoreService::load);
    }

    // Reads the copy in memory, so it needs no task. A store that has not been loaded gives an
    // error, whereas a missing key gives null.
    void store_get(shell::App&, Services& services, ServiceCall& call)
    {
        commands::CommandArgs args(call.operation, call.args);
        auto path = args.text("path");
        auto key = args.text("key");
        auto store = store_of(services);
        if (auto error = first_error(path, key, store))
            return call.responder->reply_error(error->message);
        answer(call.responder, (*store)->get(*path, *key));
    }

    void store_set(shell::App&, Services& services, ServiceCall& call)
    {
        commands::CommandArgs args(call.operation, call.args);
        auto path = args.text("path");
        auto key = args.text("key");
        auto value = args.any("value");
        auto store = store_of(services);
        if (auto error = first_error(path, key, value, store))
            return call.responder->reply_error(error->message);
        // The value may be moved out here because first_error has already shown that it is
        // present. The change stays in memory until the page calls "store|save".
        answer(call.responder, (*store)->set(*path, *key, std::move(*value)));
    }

    void store_save(shell::App& app, Services& services, ServiceCall& call)
    {
        spawn_store_file_task(app, services, call, &StoreService::save);
    }

    void log_log(shell::App& app, Services&, ServiceCall& call)
    {
        commands::CommandArgs args(call.operation, call.args);
        auto level_name = args.text("level");
        auto message = args.text("message");
        if (auto error = first_error(level_name, message))
            return call.responder->reply_error(error->message);
        // Translated after the argument check because it dereferences `level_name`. A level name
        // that is not accepted ends the call before anything is logged.
        auto level = page_log_level(*level_name);
        if (!level)
            return call.responder->reply_error(level.error().message);
        app.shell().log(*level, PAGE_LOG_TARGET, *message);
        call.responder->reply_value(nullptr);
    }

    void opener_open_url(shell::App& app, Services& services, ServiceCall& call)
    {
        commands::CommandArgs args(call.operation, call.args);
        auto url = args.text("url");
        if (!url)
            return call.responder->reply_error(url.error().message);
        // The scope is checked before the task is started, so a refused URL does not reach the
        // launcher. The failed result carries the message that `answer` sends to the page.
        if (auto in_scope = config::check_url_scope(*url); !in_scope)
            return answer(call.responder, in_scope);
        app.shell().spawn_command_task(
            [launcher = services.url_launcher, url = *url, responder = call.responder] {
                answer(responder, launcher->open_with_default_handler(url));
            });
    }

    void app_version(shell::App&, Services&, ServiceCall& call)
    {
        call.responder->reply_value(config::VERSION);
    }

    // The page's own window: the one whose label the call carries.
    void window_operation(shell::App& app, ServiceCall& call, Result<void> (shell::Window::*operation)())
    {
        // The lookup happens before the task, so an unknown label is answered at once. The window
        // found is captured by value, and the member pointer is applied to it inside the task.
        auto window = app.shell().find_window(call.window_label);
        if (!window)
            return call.responder->reply_error("window not found: " + call.window_label);
        app.shell().spawn_command_task([window, operation, responder = call.responder] {
            answer(responder, ((*window).*operation)());
        });
    }

    void window_show(shell::App& app, Services&, ServiceCall& call)
    {
        window_operation(app, call, &shell::Window::show);
    }

    void window_set_focus(shell::App& app, Services&, ServiceCall& call)
    {
        window_operation(app, call, &shell::Window::focus);
    }

    // The same process runs the program afresh, after letting go of its single-instance
    // claim; a new process started beside this one would only hand over to it and end.
    void process_restart(shell::App& app, Services&, ServiceCall& call)
    {
        // The answer is built from what restart_app returns, so a restart that fails reaches the
        // page as an error.
        answer(call.responder, app.shell().restart_app());
    }

    // One row of the table. `name` views a string literal, which lasts as long as the program.
    // `handler` is a plain function pointer, so a lambda used in a row must capture nothing.
    struct Operation {
        std::string_view name;
        Handler handler;
    };

    // The service operations offered to pages; every other granted operation is refused
    // as unavailable.
    constexpr std::array<Operation, 13> OPERATIONS { {
        { "store|load", store_load },
        { "store|get", store_get },
        { "store|set", store_set },
        { "store|save", store_save },
        { "log|log", log_log },
        { "opener|open_url", opener_open_url },
        { "app|version", app_version },
        { "window|show", window_show },
        { "window|set_focus", window_set_focus },
        { "process|restart", process_restart },
        { "updater|check", [](shell::App& app, Services&, ServiceCall& call) { updater::handle_check(app, call); } },
        { "updater|download_and_install",
            [](shell::App& app, Services&, ServiceCall& call) { updater::handle_download_and_install(app, call); } },
        { "channel|fetch",
            [](shell::App& app, Services&, ServiceCall& call) { updater::handle_channel_fetch(app, call); } },
    } };

    // Registered services win, and the lookup is repeated on each call. The fallback is built
    // once, on first use, and initialising the static is thread-safe. Sharing one instance matters
    // because loaded stores live in memory: a second instance would not see what the first had
    // loaded.
    std::shared_ptr<Services> services_of(shell::App& app)
    {
        if (auto registered = app.lookup_state<Services>())
            return registered;
        static const std::shared_ptr<Services> system_services = make_system_services();
        return system_services;
    }

} // namespace

// Takes the call by value and lends it to the handler by reference, so a handler that answers
// later must copy the responder and whatever else it needs.
void handle_service_call(shell::App& app, ServiceCall call)
{
    // Admission comes before the table lookup, so an operation without a grant gets the admission
    // error whether or not the table has it.
    if (auto admitted = config::admit(call.operation, call.window_label, call.origin); !admitted)
        return call.responder->reply_error(admitted.error().message);

    // The pointer returned by services_of lives until the handler returns. A task that outlasts
    // the handler therefore has to hold the store or launcher itself, not a reference to Services.
    for (const auto& operation : OPERATIONS) {
        if (operation.name == call.operation)
            return operation.handler(app, *services_of(app), call);
    }
    // Reached when the operation was admitted but no row matched. Replying here keeps the page
    // from waiting for an answer that would not come.
    call.responder->reply_error("operation " + call.operation + " is not available");
}

} // namespace tarvelin::services
