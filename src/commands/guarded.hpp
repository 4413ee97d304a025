#pragma once

// A value reachable only while its own mutex is held.

#include <mutex>
#include <utility>

namespace tarvelin::commands {

template <class T>
class Guarded {
public:
    template <class F>
    auto with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }

    // Runs `f` only when the mutex is free at once; replies whether it ran.
    template <class F>
    bool try_with(F&& f)
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock)
            return false;
        std::forward<F>(f)(m_value);
        return true;
    }

private:
    std::mutex m_mutex;
    T m_value {};
};

} // namespace tarvelin::commands
