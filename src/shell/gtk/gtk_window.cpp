/*
 * Wraps one GTK window and its web view, and carries calls from any thread to the main thread.
 * build sets the window up, connects its signals and loads the page; the public methods then go
 * through on_widget, which refuses once the window is destroyed. GTK's signals come back through
 * static handlers, which turn them into events for the subscribers. Sizes and positions are
 * physical pixels in the public move and resize and logical ones in GTK, so both divide by the
 * scale. Lock windows differ: their view stays hidden until its page has committed, and is laid
 * out before the window is shown.
 */
#include "shell/gtk/gtk_window.hpp"

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/lock_cover.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <utility>

namespace tarvelin::shell::gtk {

namespace {

    constexpr const char* WINDOW_GONE = "the window no longer exists";

    Monitor describe_monitor(GdkMonitor* monitor, int index)
    {
        GdkRectangle geometry {};
        GdkRectangle work {};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        Monitor m;
        // A monitor without a model is named by its place in the display's list, so the second
        // becomes "monitor-1".
        m.name = model && *model ? model : "monitor-" + std::to_string(index);
        // GDK speaks in logical pixels; the shell's callers in physical ones.
        m.x = geometry.x * scale;
        // At scale 2, a monitor 1280 by 720 at x 1920 is reported as 2560 by 1440 at x 3840; the
        // work area is scaled in the same way.
        m.y = geometry.y * scale;
        m.width = uint32_t(geometry.width * scale);
        m.height = uint32_t(geometry.height * scale);
        m.work_x = work.x * scale;
        m.work_y = work.y * scale;
        m.work_width = uint32_t(work.width * scale);
        m.work_height = uint32_t(work.height * scale);
        m.scale_factor = scale;
        return m;
    }

    // The index only feeds the fallback name in describe_monitor; a monitor that is not in the
    // list counts as the first.
    int monitor_index(GdkDisplay* display, GdkMonitor* monitor)
    {
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            if (gdk_display_get_monitor(display, i) == monitor)
                return i;
        return 0;
    }

} // namespace

template <class T, class F>
Result<T> GtkWebWindow::on_widget(F&& f)
{
    // The share taken here keeps the object alive while the call waits for the main thread. The
    // window may be destroyed in that time, so m_window is tested there and not by the caller.
    // on_destroy also runs on that thread, so the test still holds when f starts.
    auto self = shared_from_this();
    return call_on_main([self, &f]() -> Result<T> {
        if (!self->m_window)
            return fail(WINDOW_GONE);
        return f();
    });
}

Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(GtkShell& shell, const WindowOptions& options)
{
    // make_shared cannot reach a private constructor. The share must exist before build, because
    // shared_from_this works only on an object that is already shared.
    auto window = std::shared_ptr<GtkWebWindow>(new GtkWebWindow(shell, options.label));
    window->build(options);
    if (!window->m_window)
        return fail("failed to create the window " + options.label);
    window->m_self = window;
    return window;
}

GtkWebWindow::~GtkWebWindow() = default;

void GtkWebWindow::build(const WindowOptions& options)
{
    m_resizable = options.resizable;
    m_screen_lock = options.screen_lock;
    m_minimizable = options.minimizable;
    m_maximizable = options.maximizable;

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_deletable(window, options.closable);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
    gtk_window_set_focus_on_map(window, options.focused);
    if (GdkPixbuf* icon = m_shell.default_pixbuf())
        gtk_window_set_icon(window, icon);
    // Made before the signals are connected and the page is loaded; later steps such as
    // mark_screen_lock_window use it.
    m_surface = make_surface(m_shell.display_server(), m_window, options);

    paint_background(options.background);
    // A window named to share with comes first. The process kept ready is taken only when there is
    // none, so it is not used up for nothing.
    WebKitWebView* related = related_view(options.share_process_with);
    if (!related && options.take_ready_process) {
        related = m_ready_view = m_shell.take_ready_view();
        // Set even if no view was waiting: the shell now counts this window as the holder, and
        // on_destroy must tell it when the window goes.
        m_took_ready = true;
    }
    m_view = make_web_view(m_shell, m_label, options.background, options.initial_data, related);
    GtkWidget* view = GTK_WIDGET(m_view);
    gtk_container_add(GTK_CONTAINER(m_window), view);

    // A size of 800 by 600 on a resizable window is only where it starts; on a fixed one it is the
    // view's request, which the window then wraps.
    if (options.inner_size) {
        int w = int(options.inner_size->width);
        int h = int(options.inner_size->height);
        // A fixed-size window takes its size from its content's request.
        if (options.resizable)
            gtk_window_set_default_size(window, w, h);
        else
            gtk_widget_set_size_request(view, w, h);
    }
    if (options.min_inner_size) {
        GdkGeometry geometry {};
        geometry.min_width = int(options.min_inner_size->width);
        geometry.min_height = int(options.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }

    // Connected before the show at the end, which realizes and maps the window: on_realize and
    // on_map each have work to do at that first time. The handlers get a bare pointer to this
    // object.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(m_window, "show", G_CALLBACK(on_shown), this);
    g_signal_connect(m_window, "hide", G_CALLBACK(on_hidden), this);
    g_signal_connect(m_window, "realize", G_CALLBACK(on_realize), this);
    if (options.screen_lock)
        mark_screen_lock_window(m_window, m_surface.get());

    if (options.center) {
        // The window has no frame yet, so this first placing goes by its own size.
        centre_on_screen(false);
        m_center_pending = true; // once more when the frame's size is known
    }

    if (options.screen_lock) {
        // Drawn before its page has committed, a view whose web process is already running
        // holds this thread for up to half a second while WebKit waits for that process's first
        // frame, and the process waits for this thread to serve the page. The window shows its
        // lock colour meanwhile.
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    } else {
        gtk_widget_show(view);
    }
    // The page starts to load whether or not the window is shown, so a hidden window can be ready
    // by its first show.
    webkit_web_view_load_uri(m_view, app_url(options.url).c_str());
    if (options.visible)
        gtk_widget_show(m_window);
}

void GtkWebWindow::paint_background(const std::string& colour)
{
    // An empty or unreadable colour leaves the theme's background and an empty m_background, so
    // show will not paint either. Only text that parsed as a colour is put into the style sheet
    // below.
    GdkRGBA parsed {};
    if (colour.empty() || !gdk_rgba_parse(&parsed, colour.c_str()))
        return;
    m_background = colour;
    // The window shows this, not the theme's grey, until its web view has drawn.
    std::string css = "window{background-color:" + colour + ";}";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// An empty label, a label with no window and a window whose view is gone all give null, and the
// caller then looks elsewhere for a process.
WebKitWebView* GtkWebWindow::related_view(const std::string& label)
{
    if (label.empty())
        return nullptr;
    auto other = m_shell.find_gtk_window(label);
    return other ? other->web_view() : nullptr;
}

void GtkWebWindow::centre_on_screen(bool use_frame)
{
    GdkDisplay* display = gtk_widget_get_display(m_window);
    // A display may name no primary monitor, as is usual under Wayland; the first in the list then
    // stands in, and with no monitor at all the window stays where it is.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle work {};
    gdk_monitor_get_workarea(monitor, &work);

    int width = 0;
    int height = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    // The frame can be measured only once the window has its GDK window; until then the size
    // without decorations has to do.
    if (use_frame && gdk_window) {
        GdkRectangle frame {};
        gdk_window_get_frame_extents(gdk_window, &frame);
        width = frame.width;
        height = frame.height;
    } else {
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    }
    // gtk_window_move places the frame's corner, so the frame as a whole is centred.
    gtk_window_move(GTK_WINDOW(m_window), work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
}

void GtkWebWindow::emit(WindowEvent& event)
{
    // The handlers are called on a copy, with the lock released, so one may subscribe another
    // without a deadlock; the newcomer first hears the next event. They share one event object, so
    // a close cancelled by one of them is seen by on_delete.
    std::vector<std::function<void(WindowEvent&)>> handlers;
    {
        std::lock_guard lock(m_handlers_mutex);
        handlers = m_handlers;
    }
    for (auto& handler : handlers) {
        try {
            handler(event);
        } catch (...) {
            // A failing handler must not stop the others, nor unwind through GTK.
        }
    }
}

int GtkWebWindow::on_delete(GtkWidget*, void*, GtkWebWindow* self)
{
    WindowEvent event(WindowEventKind::CloseRequested);
    self->emit(event);
    // TRUE stops GTK here and keeps the window. FALSE lets it go on to destroy the window, which
    // leads to on_destroy.
    return event.close_cancelled() ? TRUE : FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, GtkWebWindow* self)
{
    // forget_window drops the map's share, which may be the last one; this one keeps the object
    // alive to the end of the handler.
    auto keep = self->shared_from_this();
    // Cleared before the event goes out, so a handler that calls this window gets an error and not
    // a dead widget. The label is freed before it too, so a handler may open a new window under
    // the same one.
    self->m_window = nullptr;
    self->m_view = nullptr;
    self->m_shell.forget_window(self->m_label);
    // This window owns the view it took from the shell and kept it while its own view lived; that
    // share is given back now.
    if (self->m_ready_view)
        g_object_unref(std::exchange(self->m_ready_view, nullptr));
    if (self->m_took_ready)
        self->m_shell.ready_view_window_gone();
    WindowEvent event(WindowEventKind::Destroyed);
    self->emit(event);
    self->m_self.reset();
}

int GtkWebWindow::on_focus_in(GtkWidget*, void*, GtkWebWindow* self)
{
    WindowEvent event(WindowEventKind::Focused);
    self->emit(event);
    return FALSE;
}

int GtkWebWindow::on_focus_out(GtkWidget*, void*, GtkWebWindow* self)
{
    WindowEvent event(WindowEventKind::Unfocused);
    self->emit(event);
    return FALSE;
}

int GtkWebWindow::on_map(GtkWidget*, void*, GtkWebWindow* self)
{
    // Done once, at the first map, when the frame can be measured. Later maps leave the window
    // where the user or the program has put it.
    if (self->m_center_pending) {
        self->m_center_pending = false;
        self->centre_on_screen(true);
    }
    return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, int event, GtkWebWindow* self)
{
    // A load that fails also ends as finished, so the view is shown even if its page never
    // committed.
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)
        return;
    gtk_widget_show(GTK_WIDGET(view));
    self->lay_out_hidden_view();
}

void GtkWebWindow::lay_out_hidden_view()
{
    // GTK allocates a window's view when the window is shown; until then the page has no
    // viewport, and a lock shown from hiding would lay out and paint twice on its show.
    GtkWidget* view = GTK_WIDGET(m_view);
    // Only a lock window that is hidden, with a view already marked visible, needs this; a shown
    // window is laid out by GTK itself.
    if (!m_screen_lock || gtk_widget_get_visible(m_window) || !gtk_widget_get_visible(view))
        return;
    int w = 0;
    int h = 0;
    // The window's own size request is what resize records for a lock of fixed size. It is -1
    // where none was set, and there is then nothing to lay out for.
    gtk_widget_get_size_request(m_window, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    GtkRequisition ignored;
    // GTK 3 expects a widget to be measured before it is given a size and warns otherwise; the
    // result itself is not used.
    gtk_widget_get_preferred_size(view, &ignored, nullptr);
    GtkAllocation allocation { 0, 0, w, h };
    gtk_widget_size_allocate(view, &allocation);
}

void GtkWebWindow::on_shown(GtkWidget*, GtkWebWindow* self)
{
    WindowEvent event(WindowEventKind::Shown);
    self->emit(event);
}

void GtkWebWindow::on_hidden(GtkWidget*, GtkWebWindow* self)
{
    WindowEvent event(WindowEventKind::Hidden);
    self->emit(event);
}

void GtkWebWindow::on_realize(GtkWidget* widget, GtkWebWindow* self)
{
    // The window manager's defaults already allow both, so nothing is set.
    if (self->m_minimizable && self->m_maximizable)
        return;
    // A window that may not be maximized but may be minimized ends with ALL and MAXIMIZE, which
    // leaves it everything but maximizing.
    int functions = GDK_FUNC_ALL;
    if (!self->m_minimizable)
        functions |= GDK_FUNC_MINIMIZE;
    if (!self->m_maximizable)
        functions |= GDK_FUNC_MAXIMIZE;
    // With GDK_FUNC_ALL set, the other bits name what is taken away.
    gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
}

Result<void> GtkWebWindow::show()
{
    return on_widget<void>([this]() -> Result<void> {
        // Read before the show, after which it would be true every time. A lock that is already up
        // is not painted again, as the colour would cover its page.
        bool shown = gtk_widget_get_visible(m_window);
        gtk_widget_show(m_window);
        // A lock window covers its monitor in its colour the moment it is mapped, where the
        // display can paint it (GDK maps without a background): a view whose page has loaded
        // draws only once its web process has painted.
        GdkRGBA colour {};
        if (m_screen_lock && !shown && gdk_rgba_parse(&colour, m_background.c_str()))
            m_surface->paint(colour);
        return {};
    });
}

Result<void> GtkWebWindow::hide()
{
    return on_widget<void>([this]() -> Result<void> {
        gtk_widget_hide(m_window);
        return {};
    });
}

Result<void> GtkWebWindow::restore()
{
    return on_widget<void>([this]() -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        return {};
    });
}

Result<void> GtkWebWindow::focus()
{
    return on_widget<void>([this]() -> Result<void> {
        m_surface->focus();
        return {};
    });
}

Result<void> GtkWebWindow::destroy()
{
    return on_widget<void>([this]() -> Result<void> {
        // The surface lets go while its window still exists. The destroy below runs on_destroy
        // before it returns and skips on_delete, so no handler can cancel it.
        m_surface->release();
        gtk_widget_destroy(m_window);
        return {};
    });
}

Result<void> GtkWebWindow::set_topmost(bool on)
{
    return on_widget<void>([this, on]() -> Result<void> {
        gtk_window_set_keep_above(GTK_WINDOW(m_window), on);
        // Staying above is a lasting hint to the window manager; the raise is a single push to the
        // front, made only when the hint is turned on.
        if (on)
            m_surface->raise();
        return {};
    });
}

Result<void> GtkWebWindow::hold_in_place()
{
    return on_widget<void>([this]() -> Result<void> {
        m_surface->hold();
        return {};
    });
}

Result<void> GtkWebWindow::move(int32_t x, int32_t y)
{
    return on_widget<void>([this, x, y]() -> Result<void> {
        // GTK counts in whole logical pixels, so at scale 2 an x of 301 becomes 150 and the odd
        // pixel is lost. The surface is given the physical position unchanged.
        int scale = gtk_widget_get_scale_factor(m_window);
        gtk_window_move(GTK_WINDOW(m_window), x / scale, y / scale);
        m_surface->move(x, y);
        return {};
    });
}

Result<void> GtkWebWindow::resize(uint32_t width, uint32_t height)
{
    return on_widget<void>([this, width, height]() -> Result<void> {
        int scale = gtk_widget_get_scale_factor(m_window);
        int w = int(width) / scale;
        int h = int(height) / scale;
        // A window of fixed size follows its content's request, so resizing the window alone would
        // not change it.
        if (!m_resizable) {
            gtk_widget_set_size_request(GTK_WIDGET(m_view), w, h);
            // A lock window's view is hidden until its page has committed; the window keeps
            // its size without it.
            if (m_screen_lock)
                gtk_widget_set_size_request(m_window, w, h);
        }
        gtk_window_resize(GTK_WINDOW(m_window), w, h);
        m_surface->resize(int(width), int(height));
        // Comes after the requests above, because the new size is read back from the window's own
        // one.
        lay_out_hidden_view();
        return {};
    });
}

// The surface is asked, as focus also goes through it.
Result<bool> GtkWebWindow::has_focus()
{
    return on_widget<bool>([this]() -> Result<bool> { return m_surface->has_focus(); });
}

Result<bool> GtkWebWindow::is_visible()
{
    // This tells whether the window has been shown and not hidden since; one that is minimized or
    // covered still counts as visible.
    return on_widget<bool>([this]() -> Result<bool> { return bool(gtk_widget_get_visible(m_window)); });
}

Result<std::vector<Monitor>> GtkWebWindow::list_monitors()
{
    return on_widget<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(m_window);
        std::vector<Monitor> monitors;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
        return monitors;
    });
}

Result<std::optional<Monitor>> GtkWebWindow::primary_monitor()
{
    return on_widget<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(m_window);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // No primary monitor is an empty answer and not an error; unlike centre_on_screen, this
        // does not fall back to the first one.
        if (!monitor)
            return std::nullopt;
        return describe_monitor(monitor, monitor_index(display, monitor));
    });
}

Result<std::optional<Monitor>> GtkWebWindow::current_monitor()
{
    return on_widget<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(m_window);
        GdkWindow* gdk_window = gtk_widget_get_window(m_window);
        // A window that has never been realized has no GDK window, so it is on no monitor yet and
        // the answer is empty.
        if (!gdk_window)
            return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        if (!monitor)
            return std::nullopt;
        return describe_monitor(monitor, monitor_index(display, monitor));
    });
}

void GtkWebWindow::subscribe_events(std::function<void(WindowEvent&)> handler)
{
    // The list is shared with emit, which runs on the main thread, so a subscriber on another
    // thread needs the lock.
    std::lock_guard lock(m_handlers_mutex);
    m_handlers.push_back(std::move(handler));
}

} // namespace tarvelin::shell::gtk
