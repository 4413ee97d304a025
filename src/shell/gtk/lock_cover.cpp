#include "shell/gtk/lock_cover.hpp"

#include "shell/log.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace tarvelin::shell::gtk {

namespace {

    constexpr const char* SCREEN_LOCK_KEY = "tarvelin-screen-lock";
    constexpr const char* LOG_TARGET = "tarvelin::shell";
    // Often enough that the lock windows' arrival and the lock's end are seen at once.
    constexpr guint TICK_MS = 50;

    struct CoverWindow {
        GtkWidget* widget = nullptr;
        std::unique_ptr<Surface> surface;
    };

    struct Cover {
        std::vector<std::unique_ptr<CoverWindow>> windows;
        std::function<bool()> lock_runs;
        gint64 started_us = 0;
    };

    // The lock windows on the screen: the surfaces of mapped screen-lock windows.
    std::vector<Surface*> lock_windows_up()
    {
        std::vector<Surface*> up;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            auto* surface = static_cast<Surface*>(g_object_get_data(G_OBJECT(widget), SCREEN_LOCK_KEY));
            if (surface && gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget))
                up.push_back(surface);
        }
        g_list_free(toplevels);
        return up;
    }

    // While lock windows come up, the covers let them lie above; otherwise they are held.
    bool handing_over() { return !lock_windows_up().empty(); }

    void hold(CoverWindow& window)
    {
        if (!handing_over())
            window.surface->raise();
    }

    std::unique_ptr<CoverWindow> open_cover(
        DisplayServer display, GdkMonitor* monitor, const GdkRGBA& colour, const std::string& title)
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

        WindowOptions options;
        options.always_on_top = true;
        options.focused = true;
        options.screen_lock = true;
        // While the lock windows come up, the covers let them lie above.
        cover->surface = make_surface(display, widget, options, handing_over);
        gtk_widget_realize(widget);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_override_background_color(widget, GTK_STATE_FLAG_NORMAL, &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        GdkRectangle geometry {};
        gdk_monitor_get_geometry(monitor, &geometry);
        int scale = gdk_monitor_get_scale_factor(monitor);
        gtk_window_move(window, geometry.x, geometry.y);
        gtk_window_resize(window, geometry.width, geometry.height);
        cover->surface->move(geometry.x * scale, geometry.y * scale);
        cover->surface->resize(geometry.width * scale, geometry.height * scale);
        gtk_widget_show(widget);
        // GDK maps its windows without a background.
        cover->surface->paint(colour);
        return cover;
    }

    void close_covers(Cover& cover, bool lock_up)
    {
        for (auto& window : cover.windows) {
            // Without lock windows the grab is the covers' own to give back.
            if (!lock_up)
                window->surface->release();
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
            up.front()->grab_input();
            close_covers(*cover, true);
            log_record(
                LogLevel::Info, LOG_TARGET, "lock cover: lock windows up after " + std::to_string(waited_ms) + " ms");
            delete cover;
            return G_SOURCE_REMOVE;
        }
        for (auto& window : cover->windows)
            hold(*window);
        return G_SOURCE_CONTINUE;
    }

} // namespace

void mark_screen_lock_window(GtkWidget* window, Surface* surface)
{
    g_object_set_data(G_OBJECT(window), SCREEN_LOCK_KEY, surface);
}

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
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        cover->windows.push_back(open_cover(display_server, gdk_display_get_monitor(display, i), rgba, title));
    if (!cover->windows.empty())
        cover->windows.front()->surface->grab_input();
    gdk_display_flush(display);
    log_record(LogLevel::Info, LOG_TARGET,
        "lock cover: " + std::to_string(cover->windows.size()) + " monitor(s) covered while the lock comes back");
    g_timeout_add(TICK_MS, on_tick, cover);
}

} // namespace tarvelin::shell::gtk
