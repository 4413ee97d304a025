#pragma once

// The program's own watchdog: the process the user starts (`tarvelin`, `tarvelin --autostart`)
// runs the real program as its child and starts it again when it dies by a signal or an
// error exit, so a crash during a lock is followed by a fresh start that locks again. A clean
// end (the tray's quit, a second launch handing over, an installer's start) and a failed
// start end the watchdog too, with the same exit code.

#include <chrono>
#include <deque>
#include <optional>

namespace tarvelin::platform {

// Exit code of a start that failed before the event loop ran; starting again cannot help.
inline constexpr int FAILED_START_EXIT_CODE = 101;
// More restarts than this within the window means the program cannot stay up: give up.
inline constexpr int MAX_RESTARTS = 5;
inline constexpr std::chrono::seconds RESTART_WINDOW { 60 };
// A short pause before each restart lets the dead process's claims (its bus name) go.
inline constexpr std::chrono::milliseconds RESTART_DELAY { 100 };

// How the child ended: its exit code, or the signal that killed it.
struct ChildEnd {
    bool by_signal = false;
    int value = 0;
};

// The restarts of the last window, oldest first.
class RestartHistory {
public:
    // Records a restart at `now` when the budget allows one; false when it is spent.
    bool allow(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> m_restarts;
};

// The exit code to end with, or nothing to start the child again.
std::optional<int> exit_code_after(
    ChildEnd end, bool stop_requested, RestartHistory& history, std::chrono::steady_clock::time_point now);

// In the process the user started: runs the program file as a child, with the same
// arguments, until it ends for good, and gives the exit code to end with. In that child (also
// after a restart in place): nothing, and the caller goes on to run the program.
std::optional<int> supervise(int argc, char** argv);

} // namespace tarvelin::platform
