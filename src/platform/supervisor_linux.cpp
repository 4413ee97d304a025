#include "platform/supervisor.hpp"

#include "platform/lock_record.hpp"
#include "platform/process_info.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarvelin::platform {

namespace {

    // Names the watchdog in its child's environment. A process whose parent is that watchdog
    // is supervised; any other (an installer's fresh start, say) starts a watchdog of its own.
    constexpr const char* SUPERVISOR_VARIABLE = "TARVELIN_SUPERVISOR_PID";
    // Names the program file for the watchdog's own program, which the program hands the
    // watch to. Still set in a program started back from it, which then watches by itself.
    constexpr const char* PROGRAM_FILE_VARIABLE = "TARVELIN_PROGRAM_FILE";
    // The watchdog's own program: installed under the library folder, or beside the program
    // in a build tree.
    constexpr std::string_view WATCHDOG_FROM_PROGRAM = TARVELIN_WATCHDOG_FROM_BINDIR;
    constexpr std::string_view WATCHDOG_NAME = "tarvelin-watchdog";
    // How often the watchdog looks at the program file and the lock while the child runs.
    constexpr std::chrono::seconds LOOK_PERIOD { 1 };
    // How long a child asked to end for a replaced file may take before it is killed.
    constexpr std::chrono::seconds END_GRACE { 5 };
    // How long a program whose file was replaced has to start the new file itself (as it does
    // after installing an update) before the watchdog does it.
    constexpr std::chrono::seconds REPLACED_GRACE { 8 };

    // During a lock a spare run of the program file waits, loaded, to take over from a child
    // that dies: loading the program's libraries takes most of a start (over half a second on
    // a busy machine), and the screens stay bare until the next run covers them. It waits on
    // a pipe whose other end the watchdog holds; a byte starts it, the pipe's end ends it.
    constexpr const char* SPARE_VARIABLE = "TARVELIN_SPARE_FD";
    // Its name while it waits, so it is told apart from the running program.
    constexpr const char* SPARE_NAME = "tarvelin-spare";
    constexpr const char* PROGRAM_NAME = "tarvelin";
    // A new spare is started this long after a child starts, out of the way of its start.
    constexpr std::chrono::seconds SPARE_AFTER { 5 };

    struct Spare {
        pid_t pid = 0;
        int go = -1; // the pipe's end the watchdog writes to
    };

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
    // A terminal's job control would stop the watchdog with its child, and nobody would be
    // left to continue the child: the watchdog does not stop.
    constexpr int JOB_CONTROL_SIGNALS[] = { SIGTSTP, SIGTTIN, SIGTTOU };

    void set_handlers(void (*stop)(int), void (*job_control)(int))
    {
        struct sigaction action { };
        sigemptyset(&action.sa_mask);
        action.sa_handler = stop;
        for (int signal : STOP_SIGNALS)
            ::sigaction(signal, &action, nullptr);
        action.sa_handler = job_control;
        for (int signal : JOB_CONTROL_SIGNALS)
            ::sigaction(signal, &action, nullptr);
    }

    sigset_t child_signal_set()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        return set;
    }

    bool is_supervised()
    {
        const char* value = std::getenv(SUPERVISOR_VARIABLE);
        return value && *value && std::to_string(::getppid()) == value;
    }

    void say(const std::string& line)
    {
        std::fprintf(stderr, "tarvelin: %s\n", line.c_str());
        std::fflush(stderr);
    }

    // Whether the file at `exe` is no longer the one the child runs: an upgrade put a new
    // file there. A path with no executable file (an install under way) is not replaced yet.
    bool program_file_replaced(pid_t child, const std::string& exe)
    {
        struct stat running { };
        struct stat on_disk { };
        std::string link = "/proc/" + std::to_string(child) + "/exe";
        if (::stat(link.c_str(), &running) != 0 || ::stat(exe.c_str(), &on_disk) != 0
            || ::access(exe.c_str(), X_OK) != 0)
            return false;
        return running.st_ino != on_disk.st_ino || running.st_dev != on_disk.st_dev;
    }

    // The watchdog's own program beside the program file, if one is there to run.
    std::optional<std::string> watchdog_file(const std::string& exe)
    {
        auto folder = std::filesystem::path(exe).parent_path();
        for (auto candidate : { folder / WATCHDOG_FROM_PROGRAM, folder / WATCHDOG_NAME }) {
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.lexically_normal().string();
        }
        return std::nullopt;
    }

    // A spare has done nothing yet; it is killed, so that one stopped by someone cannot hold
    // the watchdog up.
    void end_spare(Spare& spare)
    {
        if (spare.pid <= 0)
            return;
        ::close(spare.go);
        ::kill(spare.pid, SIGKILL);
        while (::waitpid(spare.pid, nullptr, 0) < 0 && errno == EINTR) { }
        spare = {};
    }

    // Whether the spare is gone (it is reaped then) or runs a file no longer at the path.
    bool spare_unfit(Spare& spare, const std::string& exe)
    {
        if (::waitpid(spare.pid, nullptr, WNOHANG) != 0) {
            ::close(spare.go);
            spare = {};
            return true;
        }
        return program_file_replaced(spare.pid, exe);
    }

    // Forks a child that runs the program file; with `spare_fd`, as a spare waiting on it.
    // It comes back once the child runs the program file (or has failed to): until then the
    // child still runs the watchdog's file, which is not the program's.
    pid_t start_program(const std::string& exe, char** argv, const sigset_t& mask, int spare_fd = -1)
    {
        int execed[2];
        if (::pipe2(execed, O_CLOEXEC) != 0)
            return -1;
        pid_t child = ::fork();
        if (child != 0) {
            int error = errno;
            ::close(execed[1]);
            char byte = 0;
            if (child > 0) {
                // The exec closes the child's end.
                while (::read(execed[0], &byte, 1) < 0 && errno == EINTR) { }
            }
            ::close(execed[0]);
            errno = error;
            return child;
        }
        ::close(execed[0]);
        set_handlers(SIG_DFL, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::unsetenv(PROGRAM_FILE_VARIABLE);
        if (spare_fd >= 0)
            ::setenv(SPARE_VARIABLE, std::to_string(spare_fd).c_str(), 1);
        ::execv(exe.c_str(), argv);
        say("cannot run " + exe + ": " + std::strerror(errno));
        ::_exit(FAILED_START_EXIT_CODE);
    }

    Spare start_spare(const std::string& exe, char** argv, const sigset_t& mask)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        // The spare's end stays open across its exec.
        ::fcntl(fds[0], F_SETFD, 0);
        pid_t pid = start_program(exe, argv, mask, fds[0]);
        ::close(fds[0]);
        if (pid < 0) {
            ::close(fds[1]);
            return {};
        }
        return { pid, fds[1] };
    }

    // The spare becomes the child, if it is still there and runs the file at the path.
    pid_t promote(Spare& spare, const std::string& exe)
    {
        if (spare.pid <= 0)
            return 0;
        if (spare_unfit(spare, exe)) {
            end_spare(spare);
            return 0;
        }
        char go = 'g';
        bool sent = ::write(spare.go, &go, 1) == 1;
        // A spare stopped while it waited would never cover anything.
        ::kill(spare.pid, SIGCONT);
        ::close(spare.go);
        pid_t pid = spare.pid;
        spare = {};
        if (sent)
            return pid;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return 0;
    }

    bool lock_up(const std::optional<LockRecordFile>& record)
    {
        return record && record->unexpired(read_clocks()).has_value();
    }

    // Waits for the child to end; continues it whenever it is stopped, and asks it to end
    // when its program file was replaced and no lock is up.
    int wait_for_child(pid_t child, const std::string& exe, const std::optional<LockRecordFile>& record,
        EndCause& cause, Spare& spare, char** argv, const sigset_t& mask)
    {
        auto started = std::chrono::steady_clock::now();
        const sigset_t child_signal = child_signal_set();
        std::optional<std::chrono::steady_clock::time_point> replaced_seen;
        std::optional<std::chrono::steady_clock::time_point> asked_to_end;
        for (;;) {
            int status = 0;
            pid_t got = ::waitpid(child, &status, WNOHANG | WUNTRACED);
            if (got == child && WIFSTOPPED(status)) {
                say("the program was stopped by signal " + std::to_string(WSTOPSIG(status)) + "; continuing it");
                ::kill(child, SIGCONT);
                continue;
            }
            if (got == child)
                return status;
            if (got < 0 && errno != EINTR)
                return 0;
            // A spare waits only while a lock runs, when a quick take-over matters; one that
            // died or runs a replaced file is replaced.
            bool locked = lock_up(record);
            bool replaced = program_file_replaced(child, exe);
            if (spare.pid > 0 && (!locked || spare_unfit(spare, exe)))
                end_spare(spare);
            if (locked && spare.pid <= 0 && cause == EndCause::None && !g_stop
                && std::chrono::steady_clock::now() - started >= SPARE_AFTER && !replaced)
                spare = start_spare(exe, argv, mask);

            if (!replaced && replaced_seen && (cause == EndCause::None || asked_to_end)) {
                // The program started the new file itself: nothing is left to do.
                replaced_seen.reset();
                asked_to_end.reset();
                cause = EndCause::None;
            }
            if (cause == EndCause::None && !g_stop && replaced) {
                if (!replaced_seen) {
                    say("the program file was replaced; the new one starts once no lock is up");
                    replaced_seen = std::chrono::steady_clock::now();
                }
                if (!locked && std::chrono::steady_clock::now() - *replaced_seen >= REPLACED_GRACE) {
                    say("starting the replaced program file");
                    cause = EndCause::FileReplaced;
                    asked_to_end = std::chrono::steady_clock::now();
                    ::kill(child, SIGTERM);
                }
            }
            if (asked_to_end && std::chrono::steady_clock::now() - *asked_to_end > END_GRACE)
                ::kill(child, SIGKILL);

            timespec wait { LOOK_PERIOD.count(), 0 };
            ::sigtimedwait(&child_signal, nullptr, &wait);
        }
    }

    // Watches over `exe`, the program file, from this process, whose own file is `own`.
    std::optional<int> watch(const std::string& exe, const std::string& own, char** argv,
        const std::optional<std::filesystem::path>& lock_record)
    {
        ::setenv(SUPERVISOR_VARIABLE, std::to_string(::getpid()).c_str(), 1);
        set_handlers(on_stop_signal, SIG_IGN);
        // The child's end is waited for with a time-out, so its signal stays pending until taken.
        const sigset_t child_signal = child_signal_set();
        sigset_t before;
        ::sigprocmask(SIG_BLOCK, &child_signal, &before);
        std::optional<LockRecordFile> record;
        if (lock_record)
            record.emplace(*lock_record);

        RestartBackoff backoff;
        Spare spare;
        for (;;) {
            pid_t child = promote(spare, exe);
            if (child <= 0)
                child = start_program(exe, argv, before);
            if (child < 0) {
                // No watchdog is better than no program.
                say(std::string("cannot start the watchdog's child: ") + std::strerror(errno));
                set_handlers(SIG_DFL, SIG_DFL);
                ::sigprocmask(SIG_SETMASK, &before, nullptr);
                ::unsetenv(SUPERVISOR_VARIABLE);
                return std::nullopt;
            }
            g_child = child;
            if (g_stop)
                ::kill(child, g_stop);
            auto started = std::chrono::steady_clock::now();

            EndCause cause = EndCause::None;
            int status = wait_for_child(child, exe, record, cause, spare, argv, before);
            g_child = 0;
            if (g_stop && cause == EndCause::None)
                cause = EndCause::StopRequested;
            ChildEnd end { WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status) };
            auto next = after_end(end, cause, std::chrono::steady_clock::now() - started, lock_up(record), backoff);
            if (next.exit_code) {
                end_spare(spare);
                return *next.exit_code;
            }
            if (cause == EndCause::FileReplaced && !g_stop && program_file_replaced(::getpid(), own)) {
                // The watchdog runs an old file too: the new program file takes over the watch,
                // with the same process id, and starts the program itself.
                end_spare(spare);
                say("the watchdog runs the replaced program file too");
                set_handlers(SIG_DFL, SIG_DFL);
                ::sigprocmask(SIG_SETMASK, &before, nullptr);
                ::unsetenv(PROGRAM_FILE_VARIABLE);
                ::execv(exe.c_str(), argv);
                say(std::string("cannot run the replaced program file as the watchdog: ") + std::strerror(errno));
                set_handlers(on_stop_signal, SIG_IGN);
                ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
            }
            if (cause == EndCause::None) {
                say(std::string("the program ended ") + (end.by_signal ? "by signal " : "with exit code ")
                    + std::to_string(end.value) + "; starting it again in " + std::to_string(next.delay.count())
                    + " ms");
            }
            std::this_thread::sleep_for(next.delay);
            if (g_stop) {
                end_spare(spare);
                return end.by_signal ? 128 + end.value : end.value;
            }
        }
    }

} // namespace

std::optional<int> supervise(int, char** argv, std::optional<std::filesystem::path> lock_record)
{
    if (const char* fd = std::getenv(SPARE_VARIABLE)) {
        int go_fd = std::atoi(fd);
        ::unsetenv(SPARE_VARIABLE);
        ::prctl(PR_SET_NAME, SPARE_NAME);
        char go = 0;
        ssize_t got = 0;
        while ((got = ::read(go_fd, &go, 1)) < 0 && errno == EINTR) { }
        // The watchdog ended, or let the spare go.
        if (got != 1)
            ::_exit(0);
        ::close(go_fd);
        ::prctl(PR_SET_NAME, PROGRAM_NAME);
    }
    if (is_supervised())
        return std::nullopt;
    // The child runs the program file afresh: libraries loaded here may already have threads
    // of their own, whose locks a forked copy would wait on for ever.
    auto file = running_program_file();
    if (!file) {
        say("no watchdog, the program file is unknown: " + file.error().message);
        return std::nullopt;
    }
    std::string exe = file->native();
    // The watch goes to a program of its own, which loads none of this one's libraries: a
    // process that waits all day then holds no copy of their relocated data. A program started
    // back from that watchdog (it could not start one) watches by itself.
    if (!std::getenv(PROGRAM_FILE_VARIABLE)) {
        if (auto watchdog = watchdog_file(exe)) {
            ::setenv(PROGRAM_FILE_VARIABLE, exe.c_str(), 1);
            ::execv(watchdog->c_str(), argv);
            int error = errno;
            say("cannot run the watchdog " + *watchdog + ": " + std::strerror(error) + "; watching from here");
        }
    }
    ::unsetenv(PROGRAM_FILE_VARIABLE);
    return watch(exe, exe, argv, lock_record);
}

int run_watchdog(int, char** argv, std::optional<std::filesystem::path> lock_record)
{
    const char* program = std::getenv(PROGRAM_FILE_VARIABLE);
    if (!program || program[0] != '/') {
        say("the watchdog is started by the program (tarvelin), not by itself");
        return FAILED_START_EXIT_CODE;
    }
    std::string exe = program;
    ::prctl(PR_SET_NAME, PROGRAM_NAME);
    auto own_file = running_program_file();
    std::string own = own_file ? own_file->native() : exe;
    if (auto code = watch(exe, own, argv, lock_record))
        return *code;
    // It cannot start a child: the program runs without a watchdog, rather than not at all.
    ::execv(exe.c_str(), argv);
    int error = errno;
    say("cannot run " + exe + ": " + std::strerror(error));
    return FAILED_START_EXIT_CODE;
}

} // namespace tarvelin::platform
