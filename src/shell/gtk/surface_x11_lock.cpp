// Screen-lock windows on X11, held the way screen lockers hold theirs: override-redirect, so
// the window manager can neither move, minimise, hide nor send them to another desktop, with
// the keyboard and pointer grabbed, and put back at once when another client unmaps, moves or
// covers them. The lock windows' surface on X11 works through these, as do the covers a
// program puts up when it starts during a lock. Main thread only.

#include "shell/gtk/surface.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <functional>
#include <optional>

namespace tarvelin::shell::gtk::x11_lock {

// Before the window is first mapped: takes it out of the window manager's hands and asks to
// hear of its visibility, so a window put over it can be answered at once.
void prepare(GtkWidget* window);

// Where a held window belongs, and when it stands aside for lock windows coming up.
struct Held {
    std::optional<Rect> placement; // X pixels (the shell's physical pixels)
    std::function<bool()> stands_aside;
};

// Connects the handlers that answer an unmap, a move or a covering window at once.
void watch(GtkWidget* window, const Held* held);

// Maps the window again if another client unmapped it, moves it back to its placement and
// raises it; takes the keyboard and pointer while it has the input focus and nobody holds them.
void hold(GtkWidget* window, const std::optional<Rect>& placement);

// Gives the window the input focus and grabs the keyboard and pointer for it.
void take_input(GtkWidget* window);

// take_input, unless the keyboard and pointer are already held.
void claim_input(GtkWidget* window);

// Whether the input focus is in the window.
bool has_input_focus(GtkWidget* window);

// Before the window goes: lets go of the keyboard and pointer.
void let_go(GtkWidget* window);

namespace {

    struct XTarget {
        Display* display = nullptr;
        ::Window xid = 0;
    };

    std::optional<XTarget> x_target(GtkWidget* window)
    {
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
            return std::nullopt;
        return XTarget { GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window)), GDK_WINDOW_XID(gdk_window) };
    }

    GdkSeat* seat_of(GtkWidget* window) { return gdk_display_get_default_seat(gtk_widget_get_display(window)); }

    bool input_grabbed(GtkWidget* window)
    {
        GdkSeat* seat = seat_of(window);
        GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
        return keyboard && gdk_display_device_is_grabbed(gtk_widget_get_display(window), keyboard);
    }

    // Whether another client's unmap left the window unmapped while GTK still shows it.
    bool unmapped_behind_gtk(GtkWidget* window, const XTarget& target)
    {
        if (!gtk_widget_get_visible(window) || gtk_widget_in_destruction(window))
            return false;
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(target.display, target.xid, &attributes))
            return false;
        return attributes.map_state == IsUnmapped;
    }

    bool stands_aside(const Held& held) { return held.stands_aside && held.stands_aside(); }

    int on_unmap(GtkWidget* window, GdkEvent*, const Held* held)
    {
        if (!stands_aside(*held))
            hold(window, held->placement);
        return FALSE;
    }

    int on_configure(GtkWidget* window, GdkEventConfigure* event, const Held* held)
    {
        if (!held->placement || stands_aside(*held))
            return FALSE;
        int scale = gtk_widget_get_scale_factor(window);
        Rect now { event->x * scale, event->y * scale, event->width * scale, event->height * scale };
        if (now != *held->placement)
            hold(window, held->placement);
        return FALSE;
    }

    int on_visibility(GtkWidget* window, GdkEventVisibility* event, const Held* held)
    {
        if (event->state == GDK_VISIBILITY_UNOBSCURED || stands_aside(*held))
            return FALSE;
        if (auto target = x_target(window))
            XRaiseWindow(target->display, target->xid);
        return FALSE;
    }

    // The X server paints the window's background itself from the moment it is mapped, long
    // before GTK first draws; without one it would show what lay under it.
    void paint_by_server(GtkWidget* window, const GdkRGBA& colour)
    {
        auto target = x_target(window);
        if (!target)
            return;
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(target->display, target->xid, &attributes))
            return;
        XColor pixel {};
        pixel.red = static_cast<unsigned short>(colour.red * 65535);
        pixel.green = static_cast<unsigned short>(colour.green * 65535);
        pixel.blue = static_cast<unsigned short>(colour.blue * 65535);
        pixel.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(target->display, attributes.colormap, &pixel))
            XSetWindowBackground(target->display, target->xid, pixel.pixel);
        XClearWindow(target->display, target->xid);
    }

} // namespace

void prepare(GtkWidget* window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window)
        return;
    gdk_window_set_override_redirect(gdk_window, TRUE);
    gdk_window_set_events(gdk_window, GdkEventMask(gdk_window_get_events(gdk_window) | GDK_VISIBILITY_NOTIFY_MASK));
}

void watch(GtkWidget* window, const Held* held)
{
    auto* data = const_cast<Held*>(held);
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap), data);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), data);
}

void hold(GtkWidget* window, const std::optional<Rect>& placement)
{
    auto target = x_target(window);
    if (!target || gtk_widget_in_destruction(window) || !gtk_widget_get_visible(window))
        return;
    GdkDisplay* display = gtk_widget_get_display(window);
    gdk_x11_display_error_trap_push(display);
    if (unmapped_behind_gtk(window, *target))
        XMapWindow(target->display, target->xid);
    if (placement) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(target->display, target->xid, &attributes)
            && Rect { attributes.x, attributes.y, attributes.width, attributes.height } != *placement)
            XMoveResizeWindow(target->display, target->xid, placement->x, placement->y, unsigned(placement->width),
                unsigned(placement->height));
    }
    XRaiseWindow(target->display, target->xid);
    XFlush(target->display);
    gdk_x11_display_error_trap_pop_ignored(display);

    if (!input_grabbed(window) && has_input_focus(window))
        take_input(window);
}

void take_input(GtkWidget* window)
{
    auto target = x_target(window);
    if (!target)
        return;
    GdkDisplay* display = gtk_widget_get_display(window);
    XWindowAttributes attributes {};
    gdk_x11_display_error_trap_push(display);
    // Focusing a window that is not viewable is an X error; the next hold tries again.
    if (XGetWindowAttributes(target->display, target->xid, &attributes) && attributes.map_state == IsViewable)
        XSetInputFocus(target->display, target->xid, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (attributes.map_state != IsViewable)
        return;
    // Owner events: the other lock windows still receive their own pointer events, so a hold
    // on any monitor's lock screen works; everything else comes to this window.
    gdk_seat_grab(seat_of(window), gtk_widget_get_window(window), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr,
        nullptr, nullptr);
}

void claim_input(GtkWidget* window)
{
    if (!input_grabbed(window))
        take_input(window);
}

bool has_input_focus(GtkWidget* window)
{
    auto target = x_target(window);
    if (!target)
        return false;
    GdkDisplay* display = gtk_widget_get_display(window);
    gdk_x11_display_error_trap_push(display);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(target->display, &focus, &revert);
    // GDK may focus a child of the toplevel; walk up to the root.
    bool inside = false;
    for (int depth = 0; depth < 8 && focus != None && focus != PointerRoot; ++depth) {
        if (focus == target->xid) {
            inside = true;
            break;
        }
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(target->display, focus, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        focus = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return inside;
}

void let_go(GtkWidget* window)
{
    // The lock windows that stay take the keyboard and pointer again on their next hold.
    if (input_grabbed(window))
        gdk_seat_ungrab(seat_of(window));
}

} // namespace tarvelin::shell::gtk::x11_lock

namespace tarvelin::shell::gtk {

namespace {

    // A screen-lock window on X11, held where it was last moved and sized.
    class X11LockSurface final : public Surface {
    public:
        X11LockSurface(GtkWidget* window, std::function<bool()> stands_aside)
            : m_window(window)
        {
            m_held.stands_aside = std::move(stands_aside);
            x11_lock::watch(window, &m_held);
            g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
            g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
        }

        void move(int x, int y) override
        {
            m_requested.x = x;
            m_requested.y = y;
            if (m_held.placement)
                m_held.placement = m_requested;
        }

        void resize(int width, int height) override
        {
            m_requested.width = width;
            m_requested.height = height;
            // The window is held once it has both its place and its size.
            m_held.placement = m_requested;
        }

        void raise() override { hold(); }
        void focus() override { x11_lock::take_input(m_window); }
        bool has_focus() override { return x11_lock::has_input_focus(m_window); }
        void grab_input() override { x11_lock::take_input(m_window); }
        void hold() override { x11_lock::hold(m_window, m_held.placement); }
        void release() override { x11_lock::let_go(m_window); }
        void paint(const GdkRGBA& colour) override { x11_lock::paint_by_server(m_window, colour); }

    private:
        static void on_realize(GtkWidget* window, void*) { x11_lock::prepare(window); }

        static int on_map(GtkWidget* window, void*, void*)
        {
            x11_lock::claim_input(window);
            return FALSE;
        }

        GtkWidget* m_window;
        x11_lock::Held m_held;
        Rect m_requested;
    };

} // namespace

std::unique_ptr<Surface> make_x11_lock_surface(GtkWidget* window, std::function<bool()> stands_aside)
{
    return std::make_unique<X11LockSurface>(window, std::move(stands_aside));
}

} // namespace tarvelin::shell::gtk
