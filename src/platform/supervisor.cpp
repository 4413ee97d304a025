/*
 * Turns a child's end into an exit code to finish with or a wait before the next start. In
 * after_end the cause outranks the exit code, and the backoff must outlive single runs, as its
 * delay carries over.
 */
#include "platform/supervisor.hpp"

#include <algorithm>

namespace tarvelin::platform {

std::chrono::milliseconds RestartBackoff::after_death(std::chrono::steady_clock::duration ran, bool lock_up)
{
    // Quick deaths wait 100, 200, 400 ms and on to 6400, then 10000.
    if (ran >= HEALTHY_RUN || m_delay.count() == 0)
        m_delay = FIRST_RESTART_DELAY;
    else
        m_delay = std::min(m_delay * 2, LONGEST_RESTART_DELAY);
    // Only the returned wait is cut; m_delay keeps growing.
    return lock_up ? std::min(m_delay, LONGEST_RESTART_DELAY_IN_LOCK) : m_delay;
}

AfterEnd after_end(
    ChildEnd end, EndCause cause, std::chrono::steady_clock::duration ran, bool lock_up, RestartBackoff& backoff)
{
    int code = end.by_signal ? 128 + end.value : end.value;
    if (cause == EndCause::FileReplaced) {
        backoff.reset();
        return { std::nullopt, FIRST_RESTART_DELAY };
    }
    if (cause == EndCause::StopRequested)
        return { code };
    if (!end.by_signal && (end.value == 0 || end.value == FAILED_START_EXIT_CODE))
        return { code };
    if (!end.by_signal && end.value == RESTART_EXIT_CODE) {
        backoff.reset();
        return { std::nullopt, FIRST_RESTART_DELAY };
    }
    return { std::nullopt, backoff.after_death(ran, lock_up) };
}

} // namespace tarvelin::platform
