/*
 * Answers the updater operations: arguments are checked first, then checking for an update and
 * installing it run as command tasks. A check returns the update's id as "rid", and the page
 * passes it back to say which update to install. Download events go into a channel of the
 * ChannelHub, from which the page collects them with "channel|fetch".
 */
#include "services/updater/calls.hpp"

#include "commands/command_args.hpp"
#include "commands/log_target.hpp"
#include "services/updater/updater.hpp"

#include <cmath>

namespace tarvelin::services::updater {

using shell::Json;

namespace {

    // Checks the form of the id before it is used as part of a channel key. A missing argument and
    // a malformed id both come back as a failure for the caller to send.
    Result<std::string> channel_id(const commands::CommandArgs& args, std::string_view key)
    {
        auto id = args.text(key);
        if (!id)
            return id;
        if (!ChannelHub::valid_id(*id))
            return fail("invalid channel id \"" + *id + "\"");
        return id;
    }

} // namespace

void handle_check(shell::App& app, ServiceCall& call)
{
    app.shell().spawn_command_task([updater = updater_of(app), responder = call.responder] {
        auto found = updater->check();
        // There are three outcomes: the check failed, it found no update and the page gets null,
        // or it found one and its manifest is described.
        if (!found)
            return responder->reply_error(found.error().message);
        if (!*found)
            return responder->reply_value(nullptr);
        const Manifest& manifest = (*found)->manifest;
        auto optional = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
        responder->reply_value(Json {
            { "rid", (*found)->id },
            { "version", manifest.version_text },
            { "currentVersion", updater->current_version() },
            { "date", optional(manifest.pub_date) },
            { "body", optional(manifest.notes) },
        });
    });
}

void handle_download_and_install(shell::App& app, ServiceCall& call)
{
    commands::CommandArgs args(call.operation, call.args);
    auto channel = channel_id(args, "channel");
    if (!channel)
        return call.responder->reply_error(channel.error().message);
    // The page waits on its channel until it closes, so a refusal closes it too.
    auto refuse = [&](const std::string& message) {
        channels_of(app)->close(call.window_label, *channel);
        call.responder->reply_error(message);
    };
    auto rid = args.number("rid");
    if (!rid)
        return refuse(rid.error().message);
    // Must come before the cast to uint64_t below, which would cut 2.5 down to 2 and so name a
    // different update. 0 and 2.5 are refused, 3 passes.
    if (*rid < 1 || *rid != std::floor(*rid))
        return refuse("invalid update id");

    // The label, channel id and responder are copied because `call` does not outlive the handler.
    // `app` is captured by reference and so must outlive the task.
    app.shell().spawn_command_task([&app, updater = updater_of(app), channels = channels_of(app),
                                       label = call.window_label, channel = *channel, id = uint64_t(*rid),
                                       responder = call.responder] {
        auto installed = updater->download_and_install(
            id, [&](Json event) { channels->post(label, channel, std::move(event)); });
        // Every event is queued before the channel ends, and the channel ends before the
        // answer, so the page has seen the whole download when the answer comes.
        channels->close(label, channel);
        if (!installed)
            return responder->reply_error(installed.error().message);
        // Reached only after a successful install. The line is logged before exit_app asks the
        // program to end.
        app.shell().log(shell::LogLevel::Info, commands::LOG_TARGET, "update: installer started, exiting");
        app.shell().exit_app(0);
    });
}

void handle_channel_fetch(shell::App& app, ServiceCall& call)
{
    commands::CommandArgs args(call.operation, call.args);
    auto id = channel_id(args, "id");
    if (!id)
        return call.responder->reply_error(id.error().message);
    // The label comes from the call and not from the page's arguments, so the id is looked up
    // among the channels of the calling window. The hub keeps the responder if there is nothing to
    // deliver yet.
    channels_of(app)->fetch(call.window_label, *id, call.responder);
}

} // namespace tarvelin::services::updater
