#pragma once

// Assembles the application: services in registration order, the handler of the pages'
// calls and the set-up step, then the event loop.

#include "shell/gtk/gtk_shell.hpp"
#include "shell/log.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;

namespace tarvelin::shell::gtk {

class AppBuilder;

// One shell service. Services start in the order they were added, when the application is
// built; the first one's start may end the process (a second launch).
struct Plugin {
    std::string name;
    std::function<Result<void>(AppBuilder&)> start;
};

using SecondInstanceHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
using SetupHook = std::function<Result<void>(const std::vector<std::string>& process_args)>;
using DisplayHook = std::function<void(DisplayServer)>;

Plugin enable_single_instance(SecondInstanceHandler on_second_instance);
Plugin enable_logging(std::vector<LogTarget> extra_targets, LogLevel level, uint64_t max_file_bytes);
Plugin enable_autostart_service(std::vector<std::string> launch_args);

class AppBuilder {
public:
    AppBuilder(int argc, char** argv);

    AppBuilder& add_plugin(Plugin plugin);

    // The shell that the application's parts and handlers work through.
    Shell& shell() const { return *m_shell; }

    AppBuilder& register_page_call_handler(PageCallHandler handler);
    AppBuilder& register_setup_hook(SetupHook hook);
    // Runs on this thread once the display is open, before any window or page exists.
    AppBuilder& register_display_hook(DisplayHook hook);

    // Starts the services in order, then the shell, then runs the event loop on this
    // thread. Comes back with the error of a failed build or start, or when the loop ends.
    Result<void> build_and_run_app(ShellSetup setup);

    // For the services while they start.
    const ShellSetup& setup() const { return m_setup; }
    GApplication* application() const { return m_application; }
    void set_second_instance_handler(SecondInstanceHandler handler) { m_on_second_instance = std::move(handler); }
    const std::vector<std::string>& process_args() const { return m_args; }
    void add_autostart_args(std::vector<std::string> args) { m_autostart_args = std::move(args); }

private:
    static int on_command_line(GApplication*, void* command_line, AppBuilder* self);
    void on_loop_started();

    int m_argc;
    char** m_argv;
    std::vector<std::string> m_args;
    std::unique_ptr<GtkShell> m_shell;
    std::vector<Plugin> m_plugins;
    SetupHook m_setup_hook;
    DisplayHook m_display_hook;
    SecondInstanceHandler m_on_second_instance;
    std::vector<std::string> m_autostart_args;
    ShellSetup m_setup;
    GApplication* m_application = nullptr;
    bool m_started = false;
    std::optional<Error> m_failure;
};

} // namespace tarvelin::shell::gtk
