#include "shell/gtk/surface.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tarvelin::shell::gtk {

namespace {

    // Ordinary windows on X11: the window manager places, stacks and focuses them as GTK asks.
    class X11Surface final : public Surface {
    public:
        explicit X11Surface(GtkWidget* window)
            : m_window(window)
        {
        }

        void move(int, int) override { }
        void resize(int, int) override { }
        void raise() override { }

        void focus() override { gtk_window_present_with_time(GTK_WINDOW(m_window), server_time()); }

        bool has_focus() override { return gtk_window_is_active(GTK_WINDOW(m_window)); }

        // The window manager gives the keyboard; nothing is grabbed.
        void grab_input() override { }
        void hold() override { }
        void release() override { }
        void paint(const GdkRGBA&) override { }

    private:
        // The window manager takes a focus request with the server's time as the user's own.
        guint32 server_time()
        {
            GdkWindow* gdk_window = gtk_widget_get_window(m_window);
            if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
                return gdk_x11_get_server_time(gdk_window);
            return GDK_CURRENT_TIME;
        }

        GtkWidget* m_window;
    };

} // namespace

std::unique_ptr<Surface> make_x11_surface(GtkWidget* window) { return std::make_unique<X11Surface>(window); }

} // namespace tarvelin::shell::gtk
