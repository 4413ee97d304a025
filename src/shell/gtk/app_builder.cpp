/*
 * Assembles the application and runs it to its end. Plugins and hooks are only stored at first;
 * build_and_run_app starts the plugins in the order they were added, then opens the display,
 * starts the shell and enters the main loop. The command-line signal then brings on_loop_started,
 * which opens the windows and runs the set-up hook. A failure there cannot be returned through the
 * loop, so it is put in m_failure and read once the loop has ended.
 */
#include "shell/gtk/app_builder.hpp"

#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/test_hooks.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>

namespace tarvelin::shell::gtk {

namespace {

    // Needs the display already opened by gtk_init_check; with no default display the answer is
    // Other.
    DisplayServer display_server()
    {
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_WAYLAND_DISPLAY(display))
            return DisplayServer::Wayland;
        if (display && GDK_IS_X11_DISPLAY(display))
            return DisplayServer::X11;
        return DisplayServer::Other;
    }

} // namespace

Plugin enable_single_instance(SecondInstanceHandler on_second_instance)
{
    return { "single-instance", [handler = std::move(on_second_instance)](AppBuilder& builder) -> Result<void> {
                builder.set_second_instance_handler(handler);
                GError* error = nullptr;
                // Registering now, ahead of g_application_run, shows whether another instance
                // already owns the identifier while this process can still leave early.
                if (!g_application_register(builder.application(), nullptr, &error)) {
                    std::string message = error ? error->message : "cannot register the application";
                    g_clear_error(&error);
                    return fail(message);
                }
                if (g_application_get_is_remote(builder.application())) {
                    // A second launch: the running instance takes the arguments and the
                    // working folder, and this process ends before anything else starts.
                    std::vector<char*> argv;
                    for (const auto& arg : builder.process_args())
                        argv.push_back(const_cast<char*>(arg.c_str()));
                    argv.push_back(nullptr);
                    // In a remote instance this forwards the command line to the running one and
                    // returns the status given there. The count leaves out the closing null
                    // pointer.
                    int status = g_application_run(builder.application(), int(argv.size() - 1), argv.data());
                    // _exit runs no exit handlers and flushes no streams, so output still buffered
                    // would be lost without this.
                    std::fflush(stdout);
                    _exit(status);
                }
                return {};
            } };
}

Plugin enable_autostart_service(std::vector<std::string> launch_args)
{
    return { "autostart", [args = std::move(launch_args)](AppBuilder& builder) -> Result<void> {
                builder.add_autostart_args(args);
                return {};
            } };
}

Plugin enable_logging(std::vector<LogTarget> extra_targets, LogLevel level, uint64_t max_file_bytes)
{
    return { "log", [extra = std::move(extra_targets), level, max_file_bytes](AppBuilder& builder) -> Result<void> {
                LogOptions options;
                options.level = level;
                // The set-up is read when the plugin starts, not when it is made:
                // build_and_run_app has filled it in by then.
                options.folder = user_log_folder(builder.setup().identifier);
                options.max_file_bytes = max_file_bytes;
                // The service's own two targets come first.
                options.targets.push_back(LogTarget::stdout_target());
                options.targets.push_back(LogTarget::file(builder.setup().product_name));
                options.targets.insert(options.targets.end(), extra.begin(), extra.end());
                return start_logging(options);
            } };
}

AppBuilder::AppBuilder(int argc, char** argv)
    : m_argc(argc)
    , m_argv(argv)
    , m_shell(std::make_unique<GtkShell>())
{
    // A copy of the full list is kept because gtk_init_check gets m_argc and m_argv by address and
    // may take out the options it handles itself.
    for (int i = 0; i < argc; ++i)
        m_args.emplace_back(argv[i]);
}

AppBuilder& AppBuilder::add_plugin(Plugin plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::register_page_call_handler(PageCallHandler handler)
{
    m_shell->set_page_call_handler(std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::register_setup_hook(SetupHook hook)
{
    m_setup_hook = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::register_display_hook(DisplayHook hook)
{
    m_display_hook = std::move(hook);
    return *this;
}

int AppBuilder::on_command_line(GApplication*, void* command_line, AppBuilder* self)
{
    auto* cmdline = G_APPLICATION_COMMAND_LINE(command_line);
    // The same signal serves both cases: this process's own arguments, and those forwarded by a
    // later launch while this instance runs.
    if (!g_application_command_line_get_is_remote(cmdline)) {
        // This process's own launch: the rest happens once the loop runs.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<AppBuilder*>(data)->on_loop_started();
                return G_SOURCE_REMOVE;
            },
            self, nullptr);
        return 0;
    }
    int argc = 0;
    // The returned array belongs to the caller, so it is freed once its strings have been copied
    // into `args`.
    char** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(cmdline);
    if (self->m_on_second_instance) {
        try {
            self->m_on_second_instance(args, cwd ? cwd : "");
        } catch (...) {
            // A second launch must not bring the running instance down.
        }
    }
    return 0;
}

void AppBuilder::on_loop_started()
{
    // Quitting only asks the loop to end. build_and_run_app reports the stored message after
    // g_application_run returns.
    auto stop = [this](std::string message) {
        m_failure = Error { std::move(message) };
        g_application_quit(m_application);
    };
    // The windows open before the set-up hook runs, so the hook can count on them. The first that
    // fails stops the rest and the hook.
    for (const auto& options : m_setup.windows) {
        auto window = m_shell->open_web_window(options);
        if (!window)
            return stop(window.error().message);
    }
    if (m_setup_hook) {
        auto result = m_setup_hook(m_args);
        if (!result)
            return stop("set-up failed: " + result.error().message);
    }
}

Result<void> AppBuilder::build_and_run_app(ShellSetup setup)
{
    m_setup = std::move(setup);
    m_application = g_application_new(m_setup.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!m_application)
        return fail("cannot create the application " + m_setup.identifier);
    m_shell->set_application(m_application);
    // Both signals must be connected before the plugins start: enable_single_instance registers
    // the application, and in the first instance registering is what emits "startup". Connected
    // later, the hold would be missed.
    g_signal_connect(m_application, "command-line", G_CALLBACK(on_command_line), this);
    // The program ends only through exit_app, not when its last window goes.
    g_signal_connect(
        m_application, "startup", G_CALLBACK(+[](GApplication* app, gpointer) { g_application_hold(app); }), nullptr);

    // Plugins start before GTK does, so a second launch can hand over and exit without opening the
    // display. The first failure ends the start-up, and later plugins are not started.
    for (auto& plugin : m_plugins) {
        auto started = plugin.start(*this);
        if (!started)
            return fail("the " + plugin.name + " service failed to start: " + started.error().message);
    }

    // The windows' WM_CLASS (and Wayland application id) is the application identifier,
    // as the installed desktop entry's StartupWMClass says, so panels group them under it.
    // GTK's start-up sets the class from the name, capitalised; the class is set after it.
    g_set_prgname(m_setup.identifier.c_str());
    if (!gtk_init_check(&m_argc, &m_argv))
        return fail("cannot open the display");
    gdk_set_program_class(m_setup.identifier.c_str());
    mark_main_thread();
    // The kind of display is found once, here; every window and cover is built for it.
    DisplayServer display = display_server();
    // Runs before the shell starts, so whatever the hook sets up for this kind of display is in
    // place by then.
    if (m_display_hook)
        m_display_hook(display);
    if (auto started = m_shell->start(m_setup, display); !started)
        return started;
    start_test_hooks(*m_shell);

    std::vector<char*> argv;
    // The pointers lead into m_args, which must not change while the application runs.
    for (const auto& arg : m_args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    g_application_run(m_application, int(argv.size() - 1), argv.data());
    // The run's exit status is not looked at; m_failure alone tells whether the start inside the
    // loop went wrong.
    if (m_failure)
        return std::unexpected(*m_failure);
    return {};
}

} // namespace tarvelin::shell::gtk
