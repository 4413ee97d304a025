#include "app/logic/setup.hpp"

#include "app/run.hpp"
#include "commands/autostart.hpp"
#include "commands/lock_guard.hpp"
#include "commands/lock_state.hpp"
#include "commands/lock_windows.hpp"
#include "commands/log_target.hpp"
#include "commands/shell_commands.hpp"
#include "commands/window_labels.hpp"

#include <algorithm>

namespace tarvelin::app {

namespace {

    bool has_autostart_arg(const std::vector<std::string>& args)
    {
        return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == AUTOSTART_ARG; });
    }

    // The program's own entry, never a legacy one. Names are compared as the registry
    // compares value names.
    bool same_value_name(std::string_view a, std::string_view b)
    {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return a.size() == b.size()
            && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
    }

} // namespace

void remove_legacy_autostart(commands::App& app, platform::Autostart& autostart)
{
    for (std::string_view name : LEGACY_AUTOSTART_NAMES) {
        if (same_value_name(name, platform::AUTOSTART_NAME))
            continue;
        if (autostart.remove_legacy(name))
            app.shell().log(shell::LogLevel::Info, commands::LOG_TARGET,
                "autostart: removed legacy Run value " + std::string(name));
    }
}

shell::WindowRef main_window(commands::App& app) { return app.shell().find_window(commands::MAIN_WINDOW_LABEL); }

Result<void> setup_app(commands::App& app, const std::vector<std::string>& process_args)
{
    remove_legacy_autostart(app, commands::autostart_of(app));

    shell::TrayIcon tray;
    tray.id = TRAY_ID;
    tray.tooltip = TRAY_TOOLTIP;
    tray.icon = app.shell().default_window_icon();
    tray.menu = { { std::string(TRAY_OPEN_ID), std::string(TRAY_OPEN_TEXT), true },
        { std::string(TRAY_QUIT_ID), std::string(TRAY_QUIT_TEXT), true } };
    tray.menu_on_left_click = false;
    tray.on_menu_event = [handle = app](const std::string& item_id) mutable { on_tray_menu_event(handle, item_id); };
    TRY(app.shell().make_tray_icon(std::move(tray)));

    if (!commands::start_lock_window_guard(app))
        return fail(std::string(SPAWN_FAILED));

    bool autostarted = has_autostart_arg(process_args);
    app.shell().log(shell::LogLevel::Info, commands::LOG_TARGET,
        std::string("startup: autostart=") + (autostarted ? "true" : "false"));

    if (autostarted) {
        if (auto main = main_window(app))
            (void)main->hide();
    }

    // The handler keeps its own reference to the window; a weak one, since the window keeps
    // the handler and the shell keeps the window for as long as it exists.
    if (auto main = main_window(app)) {
        main->subscribe_events([app, weak = std::weak_ptr<shell::Window>(main)](shell::WindowEvent& event) {
            auto window = weak.lock();
            if (!window)
                return;
            on_main_window_event(app.shell(), *window, event);
            // A lock started there is a click away.
            if (event.kind() == shell::WindowEventKind::Shown || event.kind() == shell::WindowEventKind::Hidden)
                commands::keep_lock_windows_ready(app, event.kind() == shell::WindowEventKind::Shown);
        });
        bool shown = main->is_visible().value_or(false);
        app.shell().keep_web_process_ready(shown);
        commands::keep_lock_windows_ready(app, shown);
    }

    return {};
}

void on_main_window_event(shell::Shell& shell, shell::Window& window, shell::WindowEvent& event)
{
    switch (event.kind()) {
    case shell::WindowEventKind::CloseRequested:
        event.cancel_close();
        (void)window.hide();
        return;
    case shell::WindowEventKind::Shown:
    case shell::WindowEventKind::Hidden:
        shell.keep_web_process_ready(event.kind() == shell::WindowEventKind::Shown);
        return;
    default:
        return;
    }
}

void on_tray_menu_event(commands::App& app, const std::string& item_id)
{
    if (item_id == TRAY_OPEN_ID)
        commands::show_main_window(app);
    else if (item_id == TRAY_QUIT_ID)
        app.shell().exit_app(0); // the lock windows, if any, end with the process
}

void on_second_instance(commands::App& app, const std::vector<std::string>& args, const std::string&)
{
    // A start from the Run entry never brings a window forward.
    if (has_autostart_arg(args))
        return;
    // A second launch never uncovers or disturbs a lock.
    if (app.parts().lock_state->is_active())
        return;
    commands::show_main_window(app);
}

} // namespace tarvelin::app
