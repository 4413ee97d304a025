#pragma once

// The screen lock's one shared value: the payload text the lock screens read, the record an
// emergency unlock leaves for the decision step, and whether a lock is engaged. Created empty
// before the application runs and registered once; nothing of it outlives the process.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarvelin::commands {

// Left by `lock_emergency`, taken once by `lock_take_emergency`.
struct EmergencyRecord {
    double until = 0; // ms since the epoch: end of the escaped lock
    std::string prayer;
};

// A value reachable only while its own mutex is held.
template <class T>
class Guarded {
public:
    template <class F>
    auto with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }

private:
    std::mutex m_mutex;
    T m_value {};
};

// The two mutexes are never held together, and only for a copy, a replacement or a take,
// none of which can fail.
class LockState {
public:
    std::string payload()
    {
        return m_payload.with([](std::string& p) { return p; });
    }
    void set_payload(std::string text)
    {
        m_payload.with([&](std::string& p) { p = std::move(text); });
    }

    void store_emergency(EmergencyRecord record)
    {
        m_emergency.with([&](std::optional<EmergencyRecord>& e) { e = std::move(record); });
    }
    std::optional<EmergencyRecord> take_emergency()
    {
        return m_emergency.with([](std::optional<EmergencyRecord>& e) { return std::exchange(e, std::nullopt); });
    }

    bool is_active() const { return m_active.load(); }
    void set_active(bool on) { m_active.exchange(on); }

private:
    Guarded<std::string> m_payload;
    Guarded<std::optional<EmergencyRecord>> m_emergency;
    std::atomic<bool> m_active { false };
};

} // namespace tarvelin::commands
