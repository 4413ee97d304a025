#include "shell/gtk/lock_cover.hpp"

#include "shell/log.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace tarvelin::shell::gtk {

namespace {

    constexpr const char* SCREEN_LOCK_KEY = "tarvelin-screen-lock";
    // Set on a screen-lock window once it has drawn since it was mapped.
    constexpr const char* DRAWN_KEY = "tarvelin-screen-lock-drawn";
    constexpr const char* LOG_TARGET = "tarvelin::shell";
    // Often enough that the lock windows' arrival and the lock's end are seen at once.
    constexpr guint TICK_MS = 50;
    // How long the start waits for a Wayland compositor to take the covers' first frames.
    constexpr guint FIRST_FRAME_WAIT_MS = 1000;

    struct CoverWindow {
        GtkWidget* widget = nullptr;
        std::unique_ptr<Surface> surface;
        int frames = 0; // drawn so far
    };

    struct Cover {
        std::vector<std::unique_ptr<CoverWindow>> windows;
        std::function<bool()> lock_runs;
        gint64 started_us = 0;
        // A Wayland window shows nothing until it has drawn: a lock window counts only then.
        // (An X window under the covers is drawn only once they go and it is exposed.)
        bool wait_for_drawn = false;
    };

    // The lock windows on the screen: the surfaces of mapped screen-lock windows, with
    // `drawn_only` those that have drawn since they were mapped.
    std::vector<Surface*> lock_windows_up(bool drawn_only)
    {
        std::vector<Surface*> up;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            auto* surface = static_cast<Surface*>(g_object_get_data(G_OBJECT(widget), SCREEN_LOCK_KEY));
            if (surface && gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget)
                && (!drawn_only || g_object_get_data(G_OBJECT(widget), DRAWN_KEY)))
                up.push_back(surface);
        }
        g_list_free(toplevels);
        return up;
    }

    // While lock windows come up, the covers let them lie above; otherwise they are held.
    bool handing_over() { return !lock_windows_up(false).empty(); }

    void hold(const Cover& cover, CoverWindow& window)
    {
        if (lock_windows_up(cover.wait_for_drawn).empty())
            window.surface->raise();
    }

    // Frames a cover draws at the start. The first may be drawn before the compositor has
    // asked for a size, and a Wayland client draws its next frame only once the compositor has
    // taken the one before (its answer to the size comes first): the second has the size asked.
    constexpr int FIRST_FRAMES = 2;

    int on_cover_drawn(GtkWidget* widget, void*, CoverWindow* window)
    {
        if (++window->frames < FIRST_FRAMES)
            gtk_widget_queue_draw(widget);
        return FALSE;
    }

    // A Wayland compositor shows a window only once the program has drawn it, and the main
    // loop draws only after the start's own work (the page, WebKit) has run: the covers' first
    // frames are drawn and sent here, before anything else.
    void draw_first_frames(GdkDisplay* display, const std::vector<std::unique_ptr<CoverWindow>>& windows)
    {
        auto all_drawn = [&windows] {
            for (const auto& window : windows)
                if (window->frames < FIRST_FRAMES)
                    return false;
            return true;
        };
        bool timed_out = false;
        guint wake = g_timeout_add(
            FIRST_FRAME_WAIT_MS,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timed_out);
        while (!all_drawn() && !timed_out)
            g_main_context_iteration(nullptr, TRUE);
        if (!timed_out)
            g_source_remove(wake);
        gdk_display_flush(display);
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
        if (display == DisplayServer::Wayland)
            g_signal_connect_after(widget, "draw", G_CALLBACK(on_cover_drawn), cover.get());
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
        auto up = lock_windows_up(cover->wait_for_drawn);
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
            hold(*cover, *window);
        return G_SOURCE_CONTINUE;
    }

} // namespace

void mark_screen_lock_window(GtkWidget* window, Surface* surface)
{
    g_object_set_data(G_OBJECT(window), SCREEN_LOCK_KEY, surface);
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* widget, void*, void*) -> gboolean {
        g_object_set_data(G_OBJECT(widget), DRAWN_KEY, widget);
        return FALSE;
    }),
        nullptr);
    g_signal_connect(window, "unmap",
        G_CALLBACK(+[](GtkWidget* widget, void*) { g_object_set_data(G_OBJECT(widget), DRAWN_KEY, nullptr); }),
        nullptr);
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
    cover->wait_for_drawn = display_server == DisplayServer::Wayland;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        cover->windows.push_back(open_cover(display_server, gdk_display_get_monitor(display, i), rgba, title));
    if (!cover->windows.empty())
        cover->windows.front()->surface->grab_input();
    std::string drawn;
    if (display_server == DisplayServer::Wayland) {
        draw_first_frames(display, cover->windows);
        drawn = " (drawn in " + std::to_string((g_get_monotonic_time() - cover->started_us) / 1000) + " ms)";
    } else {
        gdk_display_flush(display);
    }
    log_record(LogLevel::Info, LOG_TARGET,
        "lock cover: " + std::to_string(cover->windows.size()) + " monitor(s) covered while the lock comes back"
            + drawn);
    g_timeout_add(TICK_MS, on_tick, cover);
}

} // namespace tarvelin::shell::gtk
