#include "app/run.hpp"

#include "app/logic/setup.hpp"
#include "commands/dispatcher.hpp"
#include "commands/lock_state.hpp"
#include "config/app_context.hpp"
#include "shell/gtk/app_builder.hpp"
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

    [[noreturn]] void fail_start(const std::string& line)
    {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(STARTUP_FAILURE_EXIT_CODE);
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

    shell::gtk::ShellSetup shell_setup(const config::AppContext& context)
    {
        shell::gtk::ShellSetup setup;
        setup.identifier = context.config.identifier;
        setup.product_name = context.config.product_name;
        setup.content_security_policy = context.config.content_security_policy;
        setup.assets = context.assets;
        setup.default_icon = context.default_window_icon;
        setup.windows = context.config.windows;
        return setup;
    }

} // namespace

void run(int argc, char** argv)
{
    shell::gtk::AppBuilder builder(argc, argv);

    builder.add_plugin(shell::gtk::enable_single_instance(on_second_instance))
        .add_plugin(shell::gtk::enable_settings_store())
        .add_plugin(shell::gtk::enable_url_opener())
        .add_plugin(shell::gtk::enable_logging(
            { shell::LogTarget::file(std::string(LOG_FILE_STEM)), shell::LogTarget::stdout_target() }, LOG_LEVEL,
            LOG_MAX_FILE_BYTES))
        .add_plugin(shell::gtk::enable_autostart_service({ std::string(AUTOSTART_ARG) }))
        .add_plugin(shell::gtk::enable_updater())
        .add_plugin(shell::gtk::enable_process_control());

    builder.register_state(std::make_shared<commands::LockState>());
    builder.register_command_handler(commands::dispatch_command);
    builder.register_setup_hook(setup_app);

    auto context = create_app_context();

    auto ran = builder.build_and_run_app(shell_setup(context));
    if (!ran)
        fail_start(std::string(RUN_FAILURE_MESSAGE) + ": " + ran.error().message);
    shell::flush_logs();
    std::_Exit(0);
}

} // namespace tarvelin::app
