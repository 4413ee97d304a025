#include "platform/supervisor.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tarvelin::platform {

namespace {

    // Names the watchdog in its child's environment. A process whose parent is that watchdog
    // is supervised; any other (an installer's fresh start, say) starts a watchdog of its own.
    constexpr const char* SUPERVISOR_VARIABLE = "TARVELIN_SUPERVISOR_PID";

    volatile sig_atomic_t g_child = 0;
    volatile sig_atomic_t g_stop = 0;

    // The user's or the session's request to end goes on to the program, and no restart follows.
    void on_stop_signal(int signal)
    {
        g_stop = signal;
        if (g_child > 0)
            ::kill(pid_t(g_child), signal);
    }

    constexpr int STOP_SIGNALS[] = { SIGTERM, SIGINT, SIGHUP };

    void set_stop_handlers(void (*handler)(int))
    {
        struct sigaction action { };
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (int signal : STOP_SIGNALS)
            ::sigaction(signal, &action, nullptr);
    }

    bool is_supervised()
    {
        const char* value = std::getenv(SUPERVISOR_VARIABLE);
        return value && *value && std::to_string(::getppid()) == value;
    }

} // namespace

std::optional<int> supervise(int, char** argv)
{
    if (is_supervised())
        return std::nullopt;
    // The child runs the program file afresh: libraries loaded here may already have threads
    // of their own, whose locks a forked copy would wait on for ever.
    char exe[4096];
    ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) {
        std::fprintf(stderr, "tarvelin: no watchdog, the program file is unknown: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    exe[length] = '\0';
    ::setenv(SUPERVISOR_VARIABLE, std::to_string(::getpid()).c_str(), 1);
    set_stop_handlers(on_stop_signal);

    RestartHistory history;
    for (;;) {
        pid_t child = ::fork();
        if (child < 0) {
            // No watchdog is better than no program.
            std::fprintf(stderr, "tarvelin: cannot start the watchdog's child: %s\n", std::strerror(errno));
            set_stop_handlers(SIG_DFL);
            ::unsetenv(SUPERVISOR_VARIABLE);
            return std::nullopt;
        }
        if (child == 0) {
            set_stop_handlers(SIG_DFL);
            ::execv(exe, argv);
            std::fprintf(stderr, "tarvelin: cannot run %s: %s\n", exe, std::strerror(errno));
            ::_exit(FAILED_START_EXIT_CODE);
        }
        g_child = child;
        if (g_stop)
            ::kill(child, g_stop);

        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        g_child = 0;
        ChildEnd end { WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status) };
        if (auto code = exit_code_after(end, g_stop != 0, history, std::chrono::steady_clock::now()))
            return *code;
        std::fprintf(stderr, "tarvelin: the program ended %s %d; starting it again\n",
            end.by_signal ? "by signal" : "with exit code", end.value);
        std::this_thread::sleep_for(RESTART_DELAY);
        if (g_stop)
            return end.by_signal ? 128 + end.value : end.value;
    }
}

} // namespace tarvelin::platform
