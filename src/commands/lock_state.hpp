#pragma once

// The screen lock's one shared value: the payload text the lock screens read, the record an
// emergency unlock leaves for the decision step, whether a lock is engaged, and the lock
// windows' own record. Created empty before the application runs and registered once;
// nothing of it outlives the process.

#include "commands/guarded.hpp"
#include "platform/lock_record.hpp"
#include "shell/rect.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::commands {

// Left by `lock_emergency`, taken once by `lock_take_emergency`.
struct EmergencyRecord {
    double until = 0; // ms since the epoch: end of the escaped lock
    std::string prayer;
};

// Lock windows opened hidden ahead of an engage: when, for which monitors (lock-0, lock-1, …
// in order) and with which payload.
struct PreparedLock {
    double at_ms = 0;
    std::vector<shell::Rect> placements;
    std::string payload;
};

// What the lock windows' commands keep between calls.
struct LockWindowsRecord {
    // Where each open lock window was placed (its monitor's bounds), by label.
    std::map<std::string, shell::Rect, std::less<>> placements;
    std::optional<PreparedLock> prepared;
    // The record last written for the engaged lock.
    std::optional<platform::LockRecord> written;
};

// The payload, emergency and windows-open mutexes are never held together, and only for a
// copy, a replacement or a take, none of which can fail. The windows' record is held for a
// whole engage, prepare, release or emergency, so they run one at a time; those take the
// other mutexes inside it, never the other way round.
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
        m_emergency_takes.fetch_add(1);
        return m_emergency.with([](std::optional<EmergencyRecord>& e) { return std::exchange(e, std::nullopt); });
    }
    // The page's decision step asks for the record once a step, so this counts its steps.
    unsigned emergency_takes() const { return m_emergency_takes.load(); }

    bool is_active() const { return m_active.load(); }
    void set_active(bool on)
    {
        m_active.exchange(on);
        if (on)
            wake_guard();
    }

    // Whether lock windows are open for a lock, engaged or prepared (those kept ready for a
    // lock by hand are not). Without them, and with no lock engaged, the guard has nothing to
    // keep in place: it waits here instead of waking for passes that do nothing.
    bool windows_open()
    {
        std::lock_guard lock(m_windows_mutex);
        return m_windows_open;
    }
    void set_windows_open(bool open)
    {
        {
            std::lock_guard lock(m_windows_mutex);
            m_windows_open = open;
        }
        if (open)
            m_windows_changed.notify_all();
    }
    void wait_for_windows()
    {
        std::unique_lock lock(m_windows_mutex);
        m_windows_changed.wait(lock, [this] { return m_windows_open || m_active.load(); });
    }

    // Whether lock windows are kept ready, hidden and without a payload, for a lock started
    // by hand while the settings window is shown.
    bool ready_wanted() const { return m_ready_wanted.load(); }
    void set_ready_wanted(bool on) { m_ready_wanted.store(on); }
    // One opening of ready windows waits at a time: true for the caller that is to run it.
    bool take_ready_turn() { return !m_ready_pending.exchange(true); }
    void end_ready_turn() { m_ready_pending.store(false); }

    // Engage, prepare, release and emergency run inside this, one at a time, so a release
    // that arrives while an engage is still opening windows waits for it and then closes
    // the whole set.
    Guarded<LockWindowsRecord>& windows() { return m_windows; }

private:
    void wake_guard()
    {
        // Taken once after the change, so a guard between its check and its wait sees it.
        {
            std::lock_guard lock(m_windows_mutex);
        }
        m_windows_changed.notify_all();
    }

    Guarded<std::string> m_payload;
    Guarded<std::optional<EmergencyRecord>> m_emergency;
    std::atomic<bool> m_active { false };
    std::atomic<unsigned> m_emergency_takes { 0 };
    std::atomic<bool> m_ready_wanted { false };
    std::atomic<bool> m_ready_pending { false };
    std::mutex m_windows_mutex;
    std::condition_variable m_windows_changed;
    bool m_windows_open = false;
    Guarded<LockWindowsRecord> m_windows;
};

} // namespace tarvelin::commands
