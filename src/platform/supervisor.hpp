#pragma once

// The program's own watchdog: the process the user starts (`tarvelin`, `tarvelin --autostart`)
// runs the real program as its child and starts it again whenever it dies by a signal or an
// error exit, waiting a little longer after each quick death, so a crash during a lock is
// followed by a fresh start that covers the screens again. A clean end (the tray's quit, a
// second launch handing over, an installer's start) and a failed start end the watchdog
// too, with the same exit code.

#include <chrono>
#include <filesystem>
#include <optional>

namespace tarvelin::platform {

// Exit code of a start that failed before the event loop ran; starting again cannot help.
inline constexpr int FAILED_START_EXIT_CODE = 101;
// Exit code by which the program asks to be started again at once, from its program file as
// it is now (after an update was installed, say).
inline constexpr int RESTART_EXIT_CODE = 75;

// The wait before a restart: the first (which lets the dead run's bus name go) after a
// healthy run, an asked-for restart or a replaced program file, doubled after each quick death
// up to the longest. A lock bares the screens until the next run covers them, so while one
// runs the wait stays short.
inline constexpr std::chrono::milliseconds FIRST_RESTART_DELAY { 100 };
inline constexpr std::chrono::milliseconds LONGEST_RESTART_DELAY { 10000 };
inline constexpr std::chrono::milliseconds LONGEST_RESTART_DELAY_IN_LOCK { 200 };
// A run at least this long was healthy: the next death waits the first delay again.
inline constexpr std::chrono::seconds HEALTHY_RUN { 30 };

// How the child ended: its exit code, or the signal that killed it.
struct ChildEnd {
    bool by_signal = false;
    int value = 0;
};

// Why the watchdog let the child end: nothing, a stop request it passed on (the session
// ending it), or its own request to run a replaced program file.
enum class EndCause { None, StopRequested, FileReplaced };

// What follows a child's end: an exit code to end with, or a wait before the next start.
struct AfterEnd {
    std::optional<int> exit_code;
    std::chrono::milliseconds delay { 0 };
    bool operator==(const AfterEnd&) const = default;
};

class RestartBackoff {
public:
    // The wait after a quick death grows with each; a healthy run starts it afresh.
    std::chrono::milliseconds after_death(std::chrono::steady_clock::duration ran, bool lock_up);
    void reset() { m_delay = std::chrono::milliseconds(0); }

private:
    std::chrono::milliseconds m_delay { 0 };
};

AfterEnd after_end(
    ChildEnd end, EndCause cause, std::chrono::steady_clock::duration ran, bool lock_up, RestartBackoff& backoff);

// In the process the user started: runs the program file as a child, with the same
// arguments, until it ends for good, and gives the exit code to end with. `lock_record` is
// where the program writes an engaged lock down. The watch goes on in the watchdog's own
// program file (`tarvelin-watchdog`) where one is installed with the program, in the same
// process; without one, in the program's own. In that child (also after a restart in place):
// nothing, and the caller goes on to run the program.
std::optional<int> supervise(int argc, char** argv, std::optional<std::filesystem::path> lock_record);

// The watchdog's own program: watches over the program file that handed it the watch, and
// gives the exit code to end with.
int run_watchdog(int argc, char** argv, std::optional<std::filesystem::path> lock_record);

} // namespace tarvelin::platform
