// Window placement on a Wayland session, where a client can neither move its windows nor keep
// them above others. Windows asked to stay on top become overlay surfaces of the wlr
// layer-shell where the compositor offers it, placed by anchors and margins on their monitor;
// elsewhere a window asked to cover a monitor is made fullscreen on it, and other positions
// are left to the compositor. Main thread only.

#include "shell/edge_placement.hpp"
#include "shell/gtk/surface.hpp"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace tarvelin::shell::gtk::wayland {

// Before the window is realized: what the options ask of its surface.
void prepare(GtkWidget* window, const WindowOptions& options);

// The position or size asked for, in logical pixels of the desktop; applied at once and kept
// for the next request.
void move(GtkWidget* window, int x, int y);
void resize(GtkWidget* window, int width, int height);

// Puts the window back above others (what the session allows).
void raise(GtkWidget* window);

// Gives the window the keyboard (what the session allows).
void present(GtkWidget* window);

// Whether the window is the one the compositor holds active.
bool has_focus(GtkWidget* window);

namespace {

    constexpr const char* PLACEMENT_KEY = "tarvelin-wayland-placement";

    // What was asked of one window, kept on the widget for the requests that follow.
    struct Placement {
        bool layer = false; // an overlay layer surface
        bool keyboard = false; // takes the keyboard (exclusively, on a layer surface)
        bool has_position = false;
        bool has_size = false;
        Rect asked; // logical pixels of the desktop
        bool fullscreen = false; // fullscreen on a monitor, where there is no layer shell
        int fullscreen_monitor = -1;
        gint64 mapped_at = 0; // monotonic microseconds of the latest map
    };

    // The compositor answers a map with its activation a moment later; until then a window
    // without it has not lost it.
    constexpr gint64 SETTLE_US = 1500 * 1000;

    Placement* placement_of(GtkWidget* window)
    {
        return static_cast<Placement*>(g_object_get_data(G_OBJECT(window), PLACEMENT_KEY));
    }

    Placement& ensure_placement(GtkWidget* window)
    {
        if (auto* placement = placement_of(window))
            return *placement;
        auto* placement = new Placement;
        g_object_set_data_full(
            G_OBJECT(window), PLACEMENT_KEY, placement, [](gpointer data) { delete static_cast<Placement*>(data); });
        return *placement;
    }

    int monitor_number(GdkDisplay* display, GdkMonitor* monitor)
    {
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            if (gdk_display_get_monitor(display, i) == monitor)
                return i;
        return -1;
    }

    // On a layer surface: on the monitor holding the rectangle, by anchors and margins.
    void place_layer(GtkWindow* window, const Placement& p, GdkMonitor* monitor, const GdkRectangle& m)
    {
        if (gtk_layer_get_monitor(window) != monitor)
            gtk_layer_set_monitor(window, monitor);
        Rect rect { p.asked.x, p.asked.y, p.has_size ? p.asked.width : 0, p.has_size ? p.asked.height : 0 };
        EdgePlacement e = edge_placement(rect, Rect { m.x, m.y, m.width, m.height });
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, e.left);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, e.right);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, e.top);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, e.bottom);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, e.margin_left);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, e.margin_right);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, e.margin_top);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, e.margin_bottom);
    }

    // Without a layer shell only a whole monitor can be asked for: fullscreen on it.
    void place_toplevel(
        GtkWindow* window, Placement& p, GdkDisplay* display, GdkMonitor* monitor, const GdkRectangle& m)
    {
        bool covers = p.has_size && p.asked == Rect { m.x, m.y, m.width, m.height };
        if (covers) {
            int number = monitor_number(display, monitor);
            if (!p.fullscreen || p.fullscreen_monitor != number)
                gtk_window_fullscreen_on_monitor(window, gdk_display_get_default_screen(display), number);
            p.fullscreen = true;
            p.fullscreen_monitor = number;
        } else if (p.fullscreen) {
            gtk_window_unfullscreen(window);
            p.fullscreen = false;
            p.fullscreen_monitor = -1;
        }
    }

    void apply(GtkWidget* widget, Placement& p)
    {
        if (!p.has_position)
            return; // left to the compositor
        GdkDisplay* display = gtk_widget_get_display(widget);
        int width = p.has_size ? p.asked.width : 1;
        int height = p.has_size ? p.asked.height : 1;
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, p.asked.x + width / 2, p.asked.y + height / 2);
        if (!monitor)
            return;
        GdkRectangle m {};
        gdk_monitor_get_geometry(monitor, &m);
        if (p.layer)
            place_layer(GTK_WINDOW(widget), p, monitor, m);
        else
            place_toplevel(GTK_WINDOW(widget), p, display, monitor, m);
    }

    bool activated(GtkWidget* widget)
    {
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FOCUSED);
    }

    // Maps the window anew: a compositor without a layer shell grants activation requests
    // only with the user's own input behind them, but stacks a newly mapped window on top and
    // gives it the focus.
    void remap(GtkWidget* widget, const Placement& p)
    {
        gtk_widget_hide(widget);
        GdkDisplay* display = gtk_widget_get_display(widget);
        gtk_window_fullscreen_on_monitor(
            GTK_WINDOW(widget), gdk_display_get_default_screen(display), p.fullscreen_monitor);
        gtk_widget_show(widget);
    }

} // namespace

void prepare(GtkWidget* widget, const WindowOptions& options)
{
    Placement& p = ensure_placement(widget);
    p.keyboard = options.focused;
    g_signal_connect(widget, "map",
        G_CALLBACK(+[](GtkWidget* w, gpointer) { ensure_placement(w).mapped_at = g_get_monotonic_time(); }), nullptr);
    if (!options.always_on_top || !gtk_layer_is_supported())
        return;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "tarvelin");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    // Panels' reserved strips do not push the window off the monitor's edges.
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(
        window, options.focused ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    p.layer = true;
}

void move(GtkWidget* widget, int x, int y)
{
    Placement& p = ensure_placement(widget);
    p.has_position = true;
    p.asked.x = x;
    p.asked.y = y;
    apply(widget, p);
}

void resize(GtkWidget* widget, int width, int height)
{
    Placement& p = ensure_placement(widget);
    p.has_size = true;
    p.asked.width = width;
    p.asked.height = height;
    apply(widget, p);
}

void raise(GtkWidget* widget)
{
    Placement& p = ensure_placement(widget);
    GtkWindow* window = GTK_WINDOW(widget);
    if (p.layer) {
        gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
        if (p.keyboard)
            gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
        return;
    }
    // The compositor or the user may have taken fullscreen away; ask for it again.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    bool fullscreen = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
    if (p.fullscreen && !fullscreen) {
        GdkDisplay* display = gtk_widget_get_display(widget);
        gtk_window_fullscreen_on_monitor(window, gdk_display_get_default_screen(display), p.fullscreen_monitor);
    }
}

void present(GtkWidget* widget)
{
    Placement& p = ensure_placement(widget);
    GtkWindow* window = GTK_WINDOW(widget);
    if (p.layer) {
        if (!p.keyboard)
            return;
        // KWin gives the keyboard to a window mapped after an exclusive overlay surface and
        // hands it back only when a surface's keyboard interactivity changes: so it changes,
        // committed once without the keyboard and then with it.
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        wl_surface* surface = gdk_window ? gdk_wayland_window_get_wl_surface(gdk_window) : nullptr;
        if (surface && gtk_layer_get_keyboard_mode(window) == GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE) {
            gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
            wl_surface_commit(surface);
        }
        gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
        return;
    }
    if (!p.fullscreen) {
        gtk_window_present(window);
        return;
    }
    // Another window took the focus and with it the top of the stack: every window that
    // covers a monitor comes back, this one last so that it holds the focus. Not while one of
    // them has just been mapped and waits for the compositor's answer.
    std::vector<std::pair<GtkWidget*, Placement*>> covering;
    gint64 now = g_get_monotonic_time();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* other = GTK_WIDGET(item->data);
        Placement* q = placement_of(other);
        if (!q || !q->fullscreen || q->layer || !gtk_widget_get_visible(other))
            continue;
        if (now - q->mapped_at < SETTLE_US) {
            g_list_free(toplevels);
            return;
        }
        if (other != widget)
            covering.emplace_back(other, q);
    }
    g_list_free(toplevels);
    for (auto [other, q] : covering)
        remap(other, *q);
    remap(widget, p);
}

bool has_focus(GtkWidget* widget)
{
    if (!gtk_widget_get_mapped(widget))
        return false;
    Placement* p = placement_of(widget);
    if (p && p->layer)
        return gtk_window_is_active(GTK_WINDOW(widget));
    // The compositor marks the active toplevel, also where no keyboard is attached.
    return activated(widget) || gtk_window_is_active(GTK_WINDOW(widget));
}

} // namespace tarvelin::shell::gtk::wayland

namespace tarvelin::shell::gtk {

namespace {

    // Windows on a Wayland session, placed and raised as the compositor allows.
    class WaylandSurface final : public Surface {
    public:
        WaylandSurface(GtkWidget* window, const WindowOptions& options)
            : m_window(window)
        {
            wayland::prepare(window, options);
        }

        void move(int x, int y) override
        {
            int scale = gtk_widget_get_scale_factor(m_window);
            wayland::move(m_window, x / scale, y / scale);
        }

        void resize(int width, int height) override
        {
            int scale = gtk_widget_get_scale_factor(m_window);
            wayland::resize(m_window, width / scale, height / scale);
        }

        void raise() override { wayland::raise(m_window); }
        void focus() override { wayland::present(m_window); }
        bool has_focus() override { return wayland::has_focus(m_window); }
        // The compositor keeps a window where it was placed; nobody else can move it.
        // A client cannot grab; an overlay surface takes the keyboard by its keyboard mode.
        void grab_input() override { }
        void hold() override { }
        void release() override { }
        void paint(const GdkRGBA&) override { }

    private:
        GtkWidget* m_window;
    };

} // namespace

std::unique_ptr<Surface> make_wayland_surface(GtkWidget* window, const WindowOptions& options)
{
    return std::make_unique<WaylandSurface>(window, options);
}

} // namespace tarvelin::shell::gtk
