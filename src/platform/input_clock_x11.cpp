// X11: the last input comes from the screen-saver extension's idle time on a display
// connection of our own, opened on first use.

#include "platform/input_clock.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <mutex>

namespace tarvelin::platform {
namespace {

    uint32_t monotonic_tick()
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
    }

    class X11InputClock final : public InputClock {
    public:
        ~X11InputClock() override
        {
            if (m_info)
                XFree(m_info);
            if (m_display)
                XCloseDisplay(m_display);
        }

        std::optional<uint32_t> last_input_tick() override
        {
            std::lock_guard lock(m_mutex);
            if (!connect())
                return std::nullopt;
            if (!XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), m_info))
                return std::nullopt;
            // Read the tick right after the query so both describe the same instant.
            return static_cast<uint32_t>(monotonic_tick() - static_cast<uint32_t>(m_info->idle));
        }

        uint32_t tick_count() override { return monotonic_tick(); }

    private:
        bool connect()
        {
            if (m_info)
                return true;
            // Tried again on every read until it works: a failure costs one refused connect.
            m_display = XOpenDisplay(nullptr);
            if (!m_display)
                return false;
            int event_base = 0;
            int error_base = 0;
            if (XScreenSaverQueryExtension(m_display, &event_base, &error_base))
                m_info = XScreenSaverAllocInfo();
            if (!m_info) {
                XCloseDisplay(m_display);
                m_display = nullptr;
            }
            return m_info != nullptr;
        }

        std::mutex m_mutex;
        Display* m_display = nullptr;
        XScreenSaverInfo* m_info = nullptr;
    };

} // namespace

std::shared_ptr<InputClock> system_input_clock()
{
    static auto clock = std::make_shared<X11InputClock>();
    return clock;
}

} // namespace tarvelin::platform
