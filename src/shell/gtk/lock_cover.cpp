#include "shell/gtk/lock_cover.hpp"

#include "shell/gtk/surface_wayland.hpp"
#include "shell/gtk/surface_x11_lock.hpp"
#include "shell/log.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace tarvelin::shell::gtk {

namespace {

    constexpr const char* SCREEN_LOCK_KEY = "tarvelin-screen-lock";
    constexpr const char* LOG_TARGET = "tarvelin::shell";
    // Often enough that the lock windows' arrival and the lock's end are seen at once.
    constexpr guint TICK_MS = 50;

    struct CoverWindow {
        GtkWidget* widget = nullptr;
        std::optional<Rect> placement; // X pixels, on X11
    };

    struct Cover {
        std::vector<std::unique_ptr<CoverWindow>> windows;
        std::function<bool()> lock_runs;
        gint64 started_us = 0;
        bool x11 = false;
    };

    // The lock windows on the screen: mapped screen-lock windows.
    std::vector<GtkWidget*> lock_windows_up()
    {
        std::vector<GtkWidget*> up;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            if (g_object_get_data(G_OBJECT(widget), SCREEN_LOCK_KEY) && gtk_widget_get_visible(widget)
                && gtk_widget_get_mapped(widget))
                up.push_back(widget);
        }
        g_list_free(toplevels);
        return up;
    }

    // While lock windows come up, the covers let them lie above; otherwise they are held.
    bool handing_over() { return !lock_windows_up().empty(); }

    void hold(Cover& cover, CoverWindow& window)
    {
        if (handing_over())
            return;
        if (cover.x11)
            x11_lock::hold(window.widget, window.placement);
        else
            wayland::raise(window.widget);
    }

    int on_unmap(GtkWidget*, GdkEvent*, CoverWindow* window)
    {
        if (!handing_over())
            x11_lock::hold(window->widget, window->placement);
        return FALSE;
    }

    int on_configure(GtkWidget* widget, GdkEventConfigure* event, CoverWindow* window)
    {
        int scale = gtk_widget_get_scale_factor(widget);
        Rect now { event->x * scale, event->y * scale, event->width * scale, event->height * scale };
        if (window->placement && now != *window->placement && !handing_over())
            x11_lock::hold(widget, window->placement);
        return FALSE;
    }

    int on_visibility(GtkWidget* widget, GdkEventVisibility* event, CoverWindow* window)
    {
        if (event->state != GDK_VISIBILITY_UNOBSCURED && !handing_over())
            x11_lock::hold(widget, window->placement);
        return FALSE;
    }

    int on_map(GtkWidget* widget, GdkEvent*, void*)
    {
        x11_lock::claim_input(widget);
        return FALSE;
    }

    // The X server paints the window's background itself from the moment it is mapped, long
    // before GTK first draws; without one it would show what lay under it.
    void paint_by_server(GtkWidget* widget, const GdkRGBA& colour)
    {
        GdkWindow* window = gtk_widget_get_window(widget);
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
        ::Window xid = GDK_WINDOW_XID(window);
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, xid, &attributes))
            return;
        XColor pixel {};
        pixel.red = static_cast<unsigned short>(colour.red * 65535);
        pixel.green = static_cast<unsigned short>(colour.green * 65535);
        pixel.blue = static_cast<unsigned short>(colour.blue * 65535);
        pixel.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(display, attributes.colormap, &pixel))
            XSetWindowBackground(display, xid, pixel.pixel);
    }

    std::unique_ptr<CoverWindow> open_cover(
        GdkMonitor* monitor, const GdkRGBA& colour, const std::string& title, bool x11)
    {
        auto cover = std::make_unique<CoverWindow>();
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        cover->widget = widget;
        GtkWindow* window = GTK_WINDOW(widget);
        gtk_window_set_title(window, title.c_str());
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_deletable(window, FALSE);
        g_signal_connect(widget, "delete-event", G_CALLBACK(gtk_true), nullptr);

        GdkRectangle geometry {};
        gdk_monitor_get_geometry(monitor, &geometry);
        int scale = gdk_monitor_get_scale_factor(monitor);
        if (x11) {
            gtk_widget_realize(widget);
            x11_lock::prepare(widget);
            gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
            g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmap), cover.get());
            g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), cover.get());
            g_signal_connect(widget, "visibility-notify-event", G_CALLBACK(on_visibility), cover.get());
            g_signal_connect(widget, "map-event", G_CALLBACK(on_map), nullptr);
            cover->placement
                = Rect { geometry.x * scale, geometry.y * scale, geometry.width * scale, geometry.height * scale };
        } else {
            WindowOptions options;
            options.always_on_top = true;
            options.focused = true;
            wayland::prepare(widget, options);
            gtk_widget_realize(widget);
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_override_background_color(widget, GTK_STATE_FLAG_NORMAL, &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_window_move(window, geometry.x, geometry.y);
        gtk_window_resize(window, geometry.width, geometry.height);
        if (!x11) {
            wayland::move(widget, geometry.x, geometry.y);
            wayland::resize(widget, geometry.width, geometry.height);
        }
        gtk_widget_show(widget);
        if (x11) {
            // GDK maps its windows without a background; the server paints this one now.
            paint_by_server(widget, colour);
            GdkWindow* gdk_window = gtk_widget_get_window(widget);
            XClearWindow(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window)), GDK_WINDOW_XID(gdk_window));
        }
        return cover;
    }

    void close_covers(Cover& cover, bool lock_up)
    {
        for (auto& window : cover.windows) {
            // Without lock windows the grab is the covers' own to give back.
            if (cover.x11 && !lock_up)
                x11_lock::let_go(window->widget);
            gtk_widget_destroy(window->widget);
        }
        cover.windows.clear();
    }

    gboolean on_tick(gpointer data)
    {
        auto* cover = static_cast<Cover*>(data);
        long waited_ms = long((g_get_monotonic_time() - cover->started_us) / 1000);
        if (!cover->lock_runs()) {
            close_covers(*cover, false);
            log_record(
                LogLevel::Info, LOG_TARGET, "lock cover: the lock is over (" + std::to_string(waited_ms) + " ms)");
            delete cover;
            return G_SOURCE_REMOVE;
        }
        auto up = lock_windows_up();
        if (up.size() >= cover->windows.size()) {
            // The keyboard and pointer go to a lock window before the covers go.
            if (cover->x11)
                x11_lock::take_input(up.front());
            close_covers(*cover, true);
            log_record(
                LogLevel::Info, LOG_TARGET, "lock cover: lock windows up after " + std::to_string(waited_ms) + " ms");
            delete cover;
            return G_SOURCE_REMOVE;
        }
        for (auto& window : cover->windows)
            hold(*cover, *window);
        return G_SOURCE_CONTINUE;
    }

} // namespace

void mark_screen_lock_window(GtkWidget* window) { g_object_set_data(G_OBJECT(window), SCREEN_LOCK_KEY, window); }

void cover_monitors_for_lock(
    DisplayServer display_server, std::function<bool()> lock_runs, const std::string& colour, const std::string& title)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkRGBA rgba {};
    if (!display || !lock_runs() || !gdk_rgba_parse(&rgba, colour.c_str()))
        return;
    auto* cover = new Cover;
    cover->lock_runs = std::move(lock_runs);
    cover->started_us = g_get_monotonic_time();
    cover->x11 = display_server == DisplayServer::X11;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        cover->windows.push_back(open_cover(gdk_display_get_monitor(display, i), rgba, title, cover->x11));
    if (cover->x11 && !cover->windows.empty())
        x11_lock::take_input(cover->windows.front()->widget);
    gdk_display_flush(display);
    log_record(LogLevel::Info, LOG_TARGET,
        "lock cover: " + std::to_string(cover->windows.size()) + " monitor(s) covered while the lock comes back");
    g_timeout_add(TICK_MS, on_tick, cover);
}

} // namespace tarvelin::shell::gtk
