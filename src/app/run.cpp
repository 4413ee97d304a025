#include "app/run.hpp"

#include "app/autostart_identity.hpp"
#include "app/logic/setup.hpp"
#include "app/page_calls.hpp"
#include "commands/lock_state.hpp"
#include "commands/lock_windows.hpp"
#include "commands/log_target.hpp"
#include "commands/runtime.hpp"
#include "commands/toast.hpp"
#include "config/app_config.hpp"
#include "config/app_context.hpp"
#include "config/grants.hpp"
#include "config/page_policy.hpp"
#include "platform/autostart.hpp"
#include "platform/input_clock.hpp"
#include "platform/input_clock_wayland.hpp"
#include "platform/lock_record.hpp"
#include "platform/supervisor.hpp"
#include "services/process_restart.hpp"
#include "services/store.hpp"
#include "services/updater/updater.hpp"
#include "services/url_launcher.hpp"
#include "shell/gtk/app_builder.hpp"
#include "shell/gtk/lock_cover.hpp"
#include "shell/log.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tarvelin::app {

namespace {

    constexpr shell::LogLevel LOG_LEVEL = shell::LogLevel::Info;
    constexpr const char* RUN_FAILURE_MESSAGE = "error while running তারভেলিন";
    constexpr const char* CONTEXT_THREAD_NAME = "app-context"; // at most 15 bytes
    // Engine steps after which a lock left by an earlier run that the engine has neither engaged
    // nor prepared again is taken as over; an engage of the first step is up well before.
    constexpr unsigned STEPS_BEFORE_LEFTOVER_COVER_ENDS = 5;
    constexpr const char* NO_INPUT_CLOCK_NOTE
        = ": idle time reads as -1, so breaks count all the time as work, with or without input";
    constexpr const char* XWAYLAND_NOTE
        = "display: X11 through Xwayland inside a Wayland session: the lock windows cover every output, "
          "but only X11 programs are held by the lock's grabs; the compositor may still raise and focus "
          "its own windows above it, and idle time comes from the Wayland session";

    [[noreturn]] void fail_start(const std::string& line)
    {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(platform::FAILED_START_EXIT_CODE);
    }

    config::ContextFault requested_fault()
    {
#ifdef TARVELIN_TEST_HOOKS
        // Test builds can break the context on purpose to drive the failed start.
        if (const char* fault = std::getenv("TARVELIN_TEST_CONTEXT_FAULT")) {
            std::string_view f(fault);
            if (f == "version")
                return config::ContextFault::BrokenVersion;
            if (f == "window-pattern")
                return config::ContextFault::BrokenWindowPattern;
        }
#endif
        return config::ContextFault::None;
    }

    // Test builds can shorten the download limits ("LOW_SPEED_BYTES,LOW_SPEED_SEC,OVERALL_SEC"),
    // so a stalled download ends within a test's patience.
    void use_test_transfer_limits([[maybe_unused]] services::updater::TransferLimits& limits)
    {
#ifdef TARVELIN_TEST_HOOKS
        if (const char* text = std::getenv("TARVELIN_TEST_UPDATE_LIMITS")) {
            long speed = 0, stall = 0, overall = 0;
            if (std::sscanf(text, "%ld,%ld,%ld", &speed, &stall, &overall) == 3 && speed > 0 && stall > 0
                && overall > 0)
                limits = { speed, stall, overall };
        }
#endif
    }

    struct ContextJob {
        assets::PageAssets tables;
        config::ContextFault fault = config::ContextFault::None;
        std::optional<config::AppContext> context;
        std::string failure;
    };

    void* app_context_thread_body(void* data)
    {
        auto* job = static_cast<ContextJob*>(data);
        pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
        try {
            auto built = config::build_app_context(job->tables, job->fault);
            if (built)
                job->context = std::move(*built);
            else
                job->failure = built.error().message;
        } catch (const std::exception& e) {
            job->failure = e.what();
        } catch (...) {
            job->failure = "unknown failure";
        }
        return nullptr;
    }

    // The context is one large record built in one go; it gets a thread with a roomy stack.
    config::AppContext create_app_context()
    {
        ContextJob job { assets::embedded_page_assets(), requested_fault(), std::nullopt, {} };

        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        int error = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES);
        pthread_t thread {};
        if (error == 0)
            error = pthread_create(&thread, &attributes, app_context_thread_body, &job);
        pthread_attr_destroy(&attributes);
        if (error != 0)
            fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
        pthread_join(thread, nullptr);

        if (!job.context)
            fail_start("failed to create the application context: " + job.failure);
        return std::move(*job.context);
    }

    // The shell serves only the program's own pages, which the grant table calls local.
    static_assert(shell::gtk::APP_ORIGIN == config::LOCAL_ORIGIN);

    shell::gtk::ShellSetup shell_setup(const config::AppContext& context)
    {
        shell::gtk::ShellSetup setup;
        setup.identifier = context.config.identifier;
        setup.product_name = context.config.product_name;
        setup.assets = context.assets;
        setup.page_policy = [policy = context.config.content_security_policy, assets = context.assets](
                                std::string_view path) { return config::page_policy_header(policy, *assets, path); };
        setup.process_arguments = services::current_process_arguments;
        setup.exec_afresh = services::exec_program_afresh;
        setup.default_icon = context.default_window_icon;
        setup.windows = context.config.windows;
        return setup;
    }

    // The system's objects: the store in the per-user application-data folder, the user's
    // start-up entry, the system's URL launcher and the updater set up from the configuration.
    commands::Parts system_parts()
    {
        commands::Parts parts;
        parts.lock_state = std::make_shared<commands::LockState>();
        parts.toast_state = std::make_shared<commands::ToastState>();
        parts.runtime = commands::system_runtime();
        parts.input_clock = platform::system_input_clock();
        parts.autostart = std::shared_ptr<platform::Autostart>(
            &platform::user_autostart(AUTOSTART_IDENTITY), [](platform::Autostart*) {});
        if (auto folder = services::application_data_folder(config::IDENTIFIER))
            parts.store = std::make_shared<services::StoreService>(*folder);
        else
            parts.store_unavailable = folder.error().message;
        parts.url_launcher = services::make_system_url_launcher();
        auto config = config::make_app_config();
        auto updater_settings = services::updater::settings_from_plugin_config(
            config.plugins.value("updater", shell::Json::object()), config.version);
        if (updater_settings)
            use_test_transfer_limits(updater_settings->http.limits);
        parts.updater = std::make_shared<services::updater::UpdaterService>(std::move(updater_settings),
            services::updater::make_system_package_installer(std::string(services::updater::SYSTEM_PACKAGE_NAME)));
        parts.channels = std::make_shared<services::updater::ChannelHub>();
        if (auto path = platform::lock_record_path(config::IDENTIFIER))
            parts.lock_record = std::make_shared<platform::LockRecordFile>(*path);
        return parts;
    }

    void log_info(const std::string& message)
    {
        shell::log_record(shell::LogLevel::Info, commands::LOG_TARGET, message);
    }

    // On Wayland idle time comes from the session's own source. An X11 program inside a
    // Wayland session (Xwayland) takes it from there too: its X server hears only the input
    // that goes to X windows. Otherwise the X server's screen-saver extension.
    std::shared_ptr<platform::InputClock> pick_input_clock(shell::gtk::DisplayServer server)
    {
        const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
        bool xwayland = server == shell::gtk::DisplayServer::X11 && wayland_display && *wayland_display;
        if (xwayland)
            log_info(XWAYLAND_NOTE);
        if (server == shell::gtk::DisplayServer::Wayland || xwayland) {
            auto opened = platform::open_wayland_input_clock();
            if (opened.found || !xwayland) {
                log_info("input clock: " + opened.source + (opened.found ? "" : NO_INPUT_CLOCK_NOTE));
                return opened.clock;
            }
        }
        auto clock = platform::system_input_clock();
        bool reads = server == shell::gtk::DisplayServer::X11 && clock->last_input_tick().has_value();
        log_info(std::string("input clock: ") + (reads ? "the X server's screen-saver extension" : "none")
            + (reads ? "" : NO_INPUT_CLOCK_NOTE));
        return clock;
    }

} // namespace

void run(int argc, char** argv)
{
    shell::gtk::AppBuilder builder(argc, argv);
    commands::App app(builder.shell(), system_parts());

    builder
        .add_plugin(shell::gtk::enable_single_instance(
            [app](const std::vector<std::string>& args, const std::string& cwd) mutable {
                on_second_instance(app, args, cwd);
            }))
        .add_plugin(shell::gtk::enable_logging(
            { shell::LogTarget::file(std::string(LOG_FILE_STEM)), shell::LogTarget::stdout_target() }, LOG_LEVEL,
            LOG_MAX_FILE_BYTES))
        .add_plugin(shell::gtk::enable_autostart_service({ std::string(AUTOSTART_ARG) }));

    builder.register_page_call_handler([app](shell::PageCall call) { handle_page_call(app, std::move(call)); });
    // The input clock is picked once, here, and named in the log. The parts are not shared with
    // any other thread yet: nothing but this thread runs before the first window exists.
    builder.register_display_hook([app](shell::gtk::DisplayServer server) mutable {
        // A lock that was running when the last run died: covered before anything else.
        if (const auto& file = app.parts().lock_record) {
            if (auto record = file->unexpired(platform::read_clocks())) {
                shell::gtk::cover_monitors_for_lock(
                    server,
                    [app, file, record = *record]() mutable {
                        if (platform::lock_record_remaining(record, platform::read_clocks()).count() <= 0)
                            return false;
                        // Steps of the page's engine that engaged and prepared nothing: the
                        // earlier lock is not one it takes up again (a test lock, a break no
                        // longer due), and a cover without a countdown or a way out ends. The
                        // windows kept ready beside the settings window are no lock.
                        auto& state = *app.parts().lock_state;
                        if (state.emergency_takes() >= STEPS_BEFORE_LEFTOVER_COVER_ENDS && !state.is_active()
                            && !commands::lock_windows_open_for_a_lock(state)) {
                            file->remove();
                            shell::log_record(shell::LogLevel::Info, commands::LOG_TARGET,
                                "lock cover: the earlier lock is not taken up again; the cover ends");
                            return false;
                        }
                        return true;
                    },
                    std::string(commands::LOCK_WINDOW_BACKGROUND), std::string(commands::LOCK_WINDOW_TITLE));
            }
        }
        app.parts().input_clock = pick_input_clock(server);
    });
    builder.register_setup_hook(
        [app](const std::vector<std::string>& process_args) mutable { return setup_app(app, process_args); });

    auto context = create_app_context();

    auto ran = builder.build_and_run_app(shell_setup(context));
    if (!ran)
        fail_start(std::string(RUN_FAILURE_MESSAGE) + ": " + ran.error().message);
    shell::flush_logs();
    std::_Exit(0);
}

} // namespace tarvelin::app
