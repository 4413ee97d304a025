#include "services/url_launcher.hpp"

#include "platform/file_io.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tarvelin::services {

namespace {

    // xdg-open may keep running as long as the handler it starts in the foreground; after
    // this long without an answer the handler counts as started.
    constexpr auto HANDLER_START_WAIT = std::chrono::seconds(5);

    std::string exit_status_text(int status)
    {
        if (WIFSIGNALED(status))
            return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
        switch (WEXITSTATUS(status)) {
        case 1:
            return "xdg-open rejected the URL";
        case 2:
            return "xdg-open found no such file";
        case 3:
            return "xdg-open found no program to open the URL with";
        case 4:
            return "the program chosen by xdg-open failed to open the URL";
        default:
            return "xdg-open failed with exit code " + std::to_string(WEXITSTATUS(status));
        }
    }

    // Hands the URL to xdg-open as one argument: no command line is ever parsed.
    class XdgOpenLauncher final : public UrlLauncher {
    public:
        Result<void> open_with_default_handler(std::string_view url) override
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            // Its own process group, so a terminal's signals meant for us pass it by.
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);

            std::string program = "xdg-open";
            std::string argument(url);
            char* argv[] = { program.data(), argument.data(), nullptr };
            pid_t pid = 0;
            int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            if (rc != 0)
                return fail("cannot start xdg-open: " + platform::os_error_text(rc));

            // The waiter reaps the child even when we stop waiting for it.
            auto exit_status = std::make_shared<std::promise<int>>();
            auto answer = exit_status->get_future();
            std::thread([pid, exit_status] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
                exit_status->set_value(status);
            }).detach();

            if (answer.wait_for(HANDLER_START_WAIT) != std::future_status::ready)
                return {};
            int status = answer.get();
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {};
            return fail(exit_status_text(status));
        }
    };

} // namespace

std::unique_ptr<UrlLauncher> make_system_url_launcher() { return std::make_unique<XdgOpenLauncher>(); }

} // namespace tarvelin::services
