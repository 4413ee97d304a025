// Wayland: the idle protocols tell when the seat has had no input for a given time and when
// input resumes, not when the last input was. With a short timeout that is enough: while the
// seat is active the last input is less than the timeout ago, and once it is idle the last
// input was the timeout before the "idle" event. A thread of its own takes the events as they
// come, so their moments are known. GNOME answers the idle time itself over the session bus.

#include "platform/input_clock_wayland.hpp"

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

#include <gio/gio.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tarvelin::platform {
namespace {

    // Short, so that "active" means input within this many milliseconds.
    constexpr uint32_t IDLE_TIMEOUT_MS = 100;
    constexpr int MUTTER_CALL_TIMEOUT_MS = 1000;

    uint32_t monotonic_tick()
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
    }

    // Reads nothing: idle_seconds answers -1.
    class NoInputClock final : public InputClock {
    public:
        std::optional<uint32_t> last_input_tick() override { return std::nullopt; }
        uint32_t tick_count() override { return monotonic_tick(); }
    };

    class ProtocolInputClock final : public InputClock {
    public:
        enum class Kind { ExtIdleNotify, KdeIdle };

        // Takes the connection and the bound globals; starts the event thread.
        ProtocolInputClock(wl_display* display, wl_seat* seat, ext_idle_notifier_v1* notifier, org_kde_kwin_idle* kde)
            : m_display(display)
        {
            // Active from the start: the first "idle" event comes after the timeout.
            m_state.store(pack(false, monotonic_tick()));
            if (notifier) {
                m_ext = ext_idle_notifier_v1_get_idle_notification(notifier, IDLE_TIMEOUT_MS, seat);
                ext_idle_notification_v1_add_listener(m_ext, &EXT_LISTENER, this);
            } else {
                m_kde = org_kde_kwin_idle_get_idle_timeout(kde, seat, IDLE_TIMEOUT_MS);
                org_kde_kwin_idle_timeout_add_listener(m_kde, &KDE_LISTENER, this);
            }
            wl_display_flush(m_display);
            std::thread([this] { run(); }).detach();
        }

        std::optional<uint32_t> last_input_tick() override
        {
            if (m_broken.load())
                return std::nullopt;
            uint64_t state = m_state.load();
            uint32_t now = monotonic_tick();
            if (!(state >> 32))
                return now; // input within the timeout
            return static_cast<uint32_t>(state);
        }

        uint32_t tick_count() override { return monotonic_tick(); }

    private:
        static uint64_t pack(bool idle, uint32_t last_input) { return (uint64_t(idle) << 32) | last_input; }

        void on_idle() { m_state.store(pack(true, monotonic_tick() - IDLE_TIMEOUT_MS)); }
        void on_resumed() { m_state.store(pack(false, monotonic_tick())); }

        void run()
        {
            while (wl_display_dispatch(m_display) != -1) { }
            // The compositor is gone; the clock reads nothing from now on.
            m_broken.store(true);
        }

        static void ext_idled(void* data, ext_idle_notification_v1*)
        {
            static_cast<ProtocolInputClock*>(data)->on_idle();
        }
        static void ext_resumed(void* data, ext_idle_notification_v1*)
        {
            static_cast<ProtocolInputClock*>(data)->on_resumed();
        }
        static void kde_idle(void* data, org_kde_kwin_idle_timeout*)
        {
            static_cast<ProtocolInputClock*>(data)->on_idle();
        }
        static void kde_resumed(void* data, org_kde_kwin_idle_timeout*)
        {
            static_cast<ProtocolInputClock*>(data)->on_resumed();
        }

        static constexpr ext_idle_notification_v1_listener EXT_LISTENER { ext_idled, ext_resumed };
        static constexpr org_kde_kwin_idle_timeout_listener KDE_LISTENER { kde_idle, kde_resumed };

        wl_display* m_display;
        ext_idle_notification_v1* m_ext = nullptr;
        org_kde_kwin_idle_timeout* m_kde = nullptr;
        std::atomic<uint64_t> m_state { 0 }; // idle flag in the high half, last input tick in the low
        std::atomic<bool> m_broken { false };
    };

    class MutterInputClock final : public InputClock {
    public:
        explicit MutterInputClock(GDBusConnection* bus)
            : m_bus(bus)
        {
        }

        std::optional<uint32_t> last_input_tick() override
        {
            auto idle_ms = idle_time(m_bus);
            if (!idle_ms)
                return std::nullopt;
            return static_cast<uint32_t>(monotonic_tick() - static_cast<uint32_t>(*idle_ms));
        }

        uint32_t tick_count() override { return monotonic_tick(); }

        static std::optional<uint64_t> idle_time(GDBusConnection* bus)
        {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.IdleMonitor",
                "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr,
                G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, MUTTER_CALL_TIMEOUT_MS, nullptr, &error);
            if (!reply) {
                g_clear_error(&error);
                return std::nullopt;
            }
            guint64 idle_ms = 0;
            g_variant_get(reply, "(t)", &idle_ms);
            g_variant_unref(reply);
            return idle_ms;
        }

    private:
        GDBusConnection* m_bus; // kept for the life of the process
    };

    struct Globals {
        wl_seat* seat = nullptr;
        ext_idle_notifier_v1* notifier = nullptr;
        org_kde_kwin_idle* kde = nullptr;
    };

    void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
    {
        auto* globals = static_cast<Globals*>(data);
        if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!globals->notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
            globals->notifier = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
        else if (!globals->kde && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
            globals->kde
                = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }

    void on_global_remove(void*, wl_registry*, uint32_t) { }

    constexpr wl_registry_listener REGISTRY_LISTENER { on_global, on_global_remove };

    std::optional<WaylandInputClock> open_protocol_clock()
    {
        wl_display* display = wl_display_connect(nullptr);
        if (!display)
            return std::nullopt;
        Globals globals;
        wl_registry* registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);
        if (wl_display_roundtrip(display) < 0 || !globals.seat || (!globals.notifier && !globals.kde)) {
            wl_display_disconnect(display);
            return std::nullopt;
        }
        std::string source = globals.notifier ? "ext-idle-notify-v1" : "org_kde_kwin_idle";
        if (globals.notifier && globals.kde) {
            org_kde_kwin_idle_destroy(globals.kde);
            globals.kde = nullptr;
        }
        auto clock = std::make_shared<ProtocolInputClock>(display, globals.seat, globals.notifier, globals.kde);
        return WaylandInputClock { clock, source, true };
    }

    std::optional<WaylandInputClock> open_mutter_clock()
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return std::nullopt;
        if (!MutterInputClock::idle_time(bus)) {
            g_object_unref(bus);
            return std::nullopt;
        }
        return WaylandInputClock { std::make_shared<MutterInputClock>(bus), "org.gnome.Mutter.IdleMonitor", true };
    }

} // namespace

WaylandInputClock open_wayland_input_clock()
{
    if (auto clock = open_protocol_clock())
        return std::move(*clock);
    if (auto clock = open_mutter_clock())
        return std::move(*clock);
    return { std::make_shared<NoInputClock>(), "none", false };
}

} // namespace tarvelin::platform
