#include "platform/supervisor.hpp"

namespace tarvelin::platform {

bool RestartHistory::allow(std::chrono::steady_clock::time_point now)
{
    while (!m_restarts.empty() && now - m_restarts.front() >= RESTART_WINDOW)
        m_restarts.pop_front();
    if (int(m_restarts.size()) >= MAX_RESTARTS)
        return false;
    m_restarts.push_back(now);
    return true;
}

std::optional<int> exit_code_after(
    ChildEnd end, bool stop_requested, RestartHistory& history, std::chrono::steady_clock::time_point now)
{
    int code = end.by_signal ? 128 + end.value : end.value;
    if (!end.by_signal && (end.value == 0 || end.value == FAILED_START_EXIT_CODE))
        return code;
    if (stop_requested || !history.allow(now))
        return code;
    return std::nullopt;
}

} // namespace tarvelin::platform
