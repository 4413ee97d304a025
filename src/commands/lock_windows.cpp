#include "commands/lock_windows.hpp"

#include "commands/log_target.hpp"
#include "commands/replies.hpp"
#include "commands/runtime.hpp"
#include "commands/window_labels.hpp"
#include "platform/lock_record.hpp"
#include "services/updater/channel.hpp"

#include <charconv>
#include <map>
#include <vector>

namespace tarvelin::commands {
namespace {

    const std::string FIRST_LOCK_LABEL = std::string(LOCK_LABEL_PREFIX) + "0";

    // Writes the engaged lock down for a program started after this one dies; a lock whose
    // payload names no end is not written.
    void write_lock_record(const App& app, LockWindowsRecord& held, const std::string& payload)
    {
        const auto& file = app.parts().lock_record;
        if (!file)
            return;
        auto record = platform::lock_record_for_payload(payload, platform::read_clocks());
        if (!record) {
            file->remove();
            held.written.reset();
            return;
        }
        // The engine repeats its engage; the same lock is written once.
        if (held.written && held.written->kind == record->kind && held.written->ends_at_ms == record->ends_at_ms)
            return;
        if (auto written = file->write(*record); !written) {
            app.shell().log(shell::LogLevel::Error, LOG_TARGET, "lock record not written: " + written.error().message);
            return;
        }
        held.written = record;
    }

    void remove_lock_record(const App& app, LockWindowsRecord& held)
    {
        held.written.reset();
        if (const auto& file = app.parts().lock_record)
            file->remove();
    }

    Result<void> check_payload_size(const std::string& payload)
    {
        if (payload.size() > LOCK_PAYLOAD_MAX_BYTES)
            return fail("lock payload too large: " + std::to_string(payload.size()) + " bytes (at most "
                + std::to_string(LOCK_PAYLOAD_MAX_BYTES) + ")");
        return {};
    }

    std::string lock_label(size_t index) { return std::string(LOCK_LABEL_PREFIX) + std::to_string(index); }

    // The monitor index of a label "lock-N", if it is one.
    std::optional<size_t> lock_index(std::string_view label)
    {
        if (!is_lock_label(label))
            return std::nullopt;
        auto digits = label.substr(LOCK_LABEL_PREFIX.size());
        size_t index = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()
            || lock_label(index) != label)
            return std::nullopt;
        return index;
    }

    shell::WindowOptions lock_window_options(std::string label, std::string payload)
    {
        shell::WindowOptions options;
        options.label = std::move(label);
        options.url = LOCK_WINDOW_URL;
        options.title = LOCK_WINDOW_TITLE;
        options.decorations = false;
        options.resizable = false;
        options.minimizable = false;
        options.maximizable = false;
        options.closable = false;
        options.visible = false;
        options.always_on_top = true;
        options.skip_taskbar = true;
        options.background = LOCK_WINDOW_BACKGROUND;
        // The page paints its first frame with the payload, without asking for it first.
        options.initial_data = std::move(payload);
        // One web process for every lock window: the first window starts it, or takes the
        // one kept ready, and the others come up without starting their own.
        if (options.label != FIRST_LOCK_LABEL)
            options.share_process_with = FIRST_LOCK_LABEL;
        else
            options.take_ready_process = true;
        options.screen_lock = true;
        return options;
    }

    void place(LockWindowsRecord& held, shell::Window& window, const shell::Monitor& monitor)
    {
        (void)window.move(monitor.x, monitor.y);
        (void)window.resize(monitor.width, monitor.height);
        held.placements.insert_or_assign(window.label(), monitor.bounds());
    }

    std::vector<shell::Rect> placements_of(const std::vector<shell::Monitor>& monitors)
    {
        std::vector<shell::Rect> out;
        for (const auto& monitor : monitors)
            out.push_back(monitor.bounds());
        return out;
    }

    void show_lock_window(shell::Window& window)
    {
        (void)window.show();
        (void)window.set_topmost(true);
    }

    enum class Shown { Now, Later };
    // Windows kept ready hold no lock the guard has to keep in place; it sleeps beside them.
    enum class Guard { Keeps, Sleeps };

    Result<shell::WindowRef> open_lock_window(const App& app, LockWindowsRecord& held, const std::string& label,
        const shell::Monitor& monitor, std::string payload, Shown shown = Shown::Now, Guard guard = Guard::Keeps)
    {
        auto& shell = app.shell();
        // The stale window of the same label may take a moment to go.
        wait_until_label_free(app, label);
        // A payload handed to a window of this label that never fetched it is not this one's.
        if (const auto& channels = app.parts().channels)
            channels->discard(label, std::string(HANDED_PAYLOAD_CHANNEL));
        auto window = shell.open_web_window(lock_window_options(label, std::move(payload)));
        if (!window) {
            shell.log(shell::LogLevel::Error, LOG_TARGET,
                "lock window " + label + " failed to build: " + window.error().message);
            return std::unexpected(window.error());
        }
        auto& w = **window;
        // The user may not close a lock window; only a release does.
        w.subscribe_events([](shell::WindowEvent& event) {
            if (event.kind() == shell::WindowEventKind::CloseRequested)
                event.cancel_close();
        });
        place(held, w, monitor);
        if (const auto& state = app.parts().lock_state; state && guard == Guard::Keeps)
            state->set_windows_open(true);
        if (shown == Shown::Now)
            show_lock_window(w);
        return *window;
    }

    // The prepared windows, when they are all still there for exactly these monitors.
    std::vector<shell::WindowRef> prepared_for(
        const LockWindowsRecord& held, shell::Shell& shell, const std::vector<shell::Rect>& placements)
    {
        std::vector<shell::WindowRef> windows;
        if (!held.prepared || held.prepared->placements != placements)
            return windows;
        for (size_t i = 0; i < placements.size(); ++i) {
            auto window = shell.find_window(lock_label(i));
            if (!window)
                return {};
            windows.push_back(std::move(window));
        }
        return windows;
    }

    // The monitors to cover, as the main window's display lists them.
    Result<std::vector<shell::Monitor>> lock_monitors(shell::Shell& shell)
    {
        auto main = shell.find_window(MAIN_WINDOW_LABEL);
        if (!main)
            return fail("main window missing");
        auto monitors = TRY(main->list_monitors());
        if (monitors.empty())
            return fail("no monitor detected");
        return monitors;
    }

    uint32_t count_lock_windows(shell::Shell& shell)
    {
        uint32_t count = 0;
        for (const auto& window : shell.list_windows()) {
            if (is_lock_label(window->label()))
                ++count;
        }
        return count;
    }

    void log_info(shell::Shell& shell, const std::string& message)
    {
        shell.log(shell::LogLevel::Info, LOG_TARGET, message);
    }

    void close_all(const App& app, LockWindowsRecord& held)
    {
        held = {};
        if (const auto& state = app.parts().lock_state)
            state->set_windows_open(false);
        for (const auto& window : app.shell().list_windows()) {
            if (is_lock_label(window->label()))
                (void)window->destroy();
        }
    }

    // Windows kept ready for a lock by hand: prepared, with no payload of their own.
    bool is_ready_set(const LockWindowsRecord& held) { return held.prepared && held.prepared->payload.empty(); }

    // Inside the windows' record: opens the ready windows when they are wanted and nothing
    // else holds the lock windows.
    void open_ready_windows(const App& app, LockState& state, LockWindowsRecord& held)
    {
        if (!state.ready_wanted() || state.is_active() || held.prepared)
            return;
        auto& shell = app.shell();
        auto monitors = lock_monitors(shell);
        if (!monitors)
            return;
        uint32_t count = 0;
        for (const auto& monitor : *monitors) {
            if (!open_lock_window(app, held, lock_label(count), monitor, "", Shown::Later, Guard::Sleeps)) {
                close_all(app, held);
                return;
            }
            ++count;
        }
        held.prepared = PreparedLock { app.parts().runtime->now_epoch_ms(), placements_of(*monitors), "" };
        log_info(shell, "lock windows kept ready: " + std::to_string(count));
    }

    // Opens the ready windows a moment from now, out of the way of what asked for them.
    void schedule_ready_windows(const App& app)
    {
        auto state = app.parts().lock_state;
        if (!state || !state->ready_wanted() || !state->take_ready_turn())
            return;
        app.shell().spawn_command_task([app, state] {
            app.parts().runtime->sleep_for(LOCK_READY_AFTER);
            state->end_ready_turn();
            state->windows().with([&](LockWindowsRecord& held) { open_ready_windows(app, *state, held); });
        });
    }

} // namespace

bool is_lock_label(std::string_view label) { return label.starts_with(LOCK_LABEL_PREFIX); }

void keep_lock_windows_ready(const App& app, bool on)
{
    auto state = app.parts().lock_state;
    if (!state)
        return;
    state->set_ready_wanted(on);
    if (on) {
        schedule_ready_windows(app);
        return;
    }
    app.shell().spawn_command_task([app, state] {
        state->windows().with([&](LockWindowsRecord& held) {
            if (is_ready_set(held) && !state->is_active() && !state->ready_wanted())
                close_all(app, held);
        });
    });
}

void close_lock_windows(const App& app)
{
    const auto& state = app.parts().lock_state;
    if (!state) {
        LockWindowsRecord none;
        close_all(app, none);
        return;
    }
    state->windows().with([&](LockWindowsRecord& held) { close_all(app, held); });
}

Result<uint32_t> lock_engage(App& app, LockState& state, std::string payload)
{
    TRY(check_payload_size(payload));
    return state.windows().with([&](LockWindowsRecord& held) -> Result<uint32_t> {
        auto& shell = app.shell();
        state.set_payload(std::move(payload));

        if (state.is_active()) {
            if (uint32_t open = count_lock_windows(shell); open > 0) {
                write_lock_record(app, held, state.payload());
                return open;
            }
        }

        auto monitors = TRY(lock_monitors(shell));

        // Windows prepared for these monitors only need showing; their pages have loaded.
        auto prepared = prepared_for(held, shell, placements_of(monitors));
        std::string prepared_payload = held.prepared ? std::move(held.prepared->payload) : std::string();
        held.prepared.reset();
        if (prepared.empty())
            close_all(app, held);
        log_info(shell, "lock_engage: " + std::to_string(monitors.size()) + " monitor(s)");

        // Pages prepared with another payload are handed this one ahead of their show, which
        // reaches them after it: their first frame shown is this lock's.
        const auto& channels = app.parts().channels;
        if (!prepared.empty() && prepared_payload != state.payload() && channels) {
            for (const auto& window : prepared)
                channels->post(window->label(), std::string(HANDED_PAYLOAD_CHANNEL), state.payload());
        }

        // Windows kept ready were no lock until now.
        if (!prepared.empty())
            state.set_windows_open(true);
        uint32_t count = 0;
        for (const auto& monitor : monitors) {
            if (!prepared.empty()) {
                show_lock_window(*prepared[count]);
            } else if (auto window = open_lock_window(app, held, lock_label(count), monitor, state.payload());
                       !window) {
                return std::unexpected(window.error());
            }
            ++count;
        }

        state.set_active(true);
        write_lock_record(app, held, state.payload());
        if (auto first = shell.find_window(FIRST_LOCK_LABEL))
            (void)first->focus();
        log_info(shell, "lock_engage: " + std::to_string(count) + " lock window(s) up");
        return count;
    });
}

void follow_monitors(const App& app, LockState& state)
{
    // An engage, release or emergency under way has the windows; the next pass looks again.
    (void)state.windows().try_with([&](LockWindowsRecord& held) {
        if (!state.is_active())
            return;
        auto& shell = app.shell();
        auto main = shell.find_window(MAIN_WINDOW_LABEL);
        if (!main)
            return;
        auto monitors = main->list_monitors();
        if (!monitors || monitors->empty())
            return;

        std::map<size_t, shell::WindowRef> open;
        for (auto& window : shell.list_windows()) {
            if (auto index = lock_index(window->label()))
                open.emplace(*index, std::move(window));
        }
        // A lock with no window left is a release's or a failed engage's business, not ours.
        if (open.empty())
            return;

        for (size_t i = 0; i < monitors->size(); ++i) {
            const auto& monitor = (*monitors)[i];
            auto found = open.find(i);
            if (found == open.end()) {
                if (open_lock_window(app, held, lock_label(i), monitor, state.payload()))
                    log_info(shell, "lock window " + lock_label(i) + " opened for a monitor connected during the lock");
                continue;
            }
            auto placed = held.placements.find(found->second->label());
            if (placed == held.placements.end() || placed->second != monitor.bounds())
                place(held, *found->second, monitor);
        }
        for (auto& [index, window] : open) {
            if (index < monitors->size())
                continue;
            held.placements.erase(window->label());
            (void)window->destroy();
            log_info(shell, "lock window " + window->label() + " closed: its monitor is gone");
        }
    });
}

Result<uint32_t> lock_prepare(App& app, LockState& state, std::string payload)
{
    TRY(check_payload_size(payload));
    return state.windows().with([&](LockWindowsRecord& held) -> Result<uint32_t> {
        auto& shell = app.shell();
        if (state.is_active())
            return 0u;

        auto monitors = TRY(lock_monitors(shell));
        auto placements = placements_of(monitors);
        if (!prepared_for(held, shell, placements).empty() && held.prepared->payload == payload)
            return 0u;

        close_all(app, held);
        uint32_t count = 0;
        for (const auto& monitor : monitors) {
            auto window = open_lock_window(app, held, lock_label(count), monitor, payload, Shown::Later);
            if (!window) {
                close_all(app, held);
                return std::unexpected(window.error());
            }
            ++count;
        }
        held.prepared = PreparedLock { app.parts().runtime->now_epoch_ms(), std::move(placements), std::move(payload) };
        log_info(shell, "lock_prepare: " + std::to_string(count) + " lock window(s) ready");
        return count;
    });
}

bool lock_windows_open_for_a_lock(LockState& state)
{
    // An engage or preparation under way holds the record between closing windows and opening
    // the next.
    return state.windows_open() || !state.windows().try_with([](LockWindowsRecord&) {});
}

void drop_unused_prepared(const App& app, LockState& state)
{
    bool closed = false;
    (void)state.windows().try_with([&](LockWindowsRecord& held) {
        if (!held.prepared || state.is_active() || (is_ready_set(held) && state.ready_wanted()))
            return;
        double waited = app.parts().runtime->now_epoch_ms() - held.prepared->at_ms;
        // A clock set back counts as a long wait too.
        if (waited >= 0 && waited < double(std::chrono::milliseconds(LOCK_PREPARED_HOLD).count()))
            return;
        close_all(app, held);
        closed = true;
        log_info(app.shell(), "lock_prepare: prepared lock windows closed unused");
    });
    if (closed)
        schedule_ready_windows(app);
}

void lock_release(App& app, LockState& state)
{
    state.windows().with([&](LockWindowsRecord& held) {
        state.set_active(false);
        remove_lock_record(app, held);
        close_all(app, held);
    });
    schedule_ready_windows(app);
}

void lock_emergency(App& app, LockState& state, EmergencyRecord record)
{
    state.windows().with([&](LockWindowsRecord& held) {
        // Stored before the windows go, so the decision step finds it on its next step.
        state.store_emergency(std::move(record));
        state.set_active(false);
        remove_lock_record(app, held);
        close_all(app, held);
    });
    schedule_ready_windows(app);
    // The decision step asks for the record when this says one waits, not every second.
    if (const auto& channels = app.parts().channels)
        channels->post(std::string(MAIN_WINDOW_LABEL), std::string(EMERGENCY_CHANNEL), true);
}

shell::Json emergency_reply(const std::optional<EmergencyRecord>& record)
{
    if (!record)
        return nullptr;
    shell::Json reply = shell::Json::object();
    reply["until"] = number_reply(record->until);
    reply["prayer"] = record->prayer;
    return reply;
}

} // namespace tarvelin::commands
