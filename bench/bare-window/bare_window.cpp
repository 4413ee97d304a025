// The floor for a program of our shape: one GTK 3 window with one WebKitGTK 4.1 view, default
// settings, showing a page whose counter ticks once a second.
//
//   tarvelin_bench_bare_window [--hidden]
//
// --hidden loads the page in a window that is never shown. Each tick changes the page title;
// the program prints "tick N T" with T the CLOCK_MONOTONIC time in microseconds, so the bench
// can tell when the page's first timer fired.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* WINDOW_TITLE = "bench-bare-window";

constexpr const char* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>tick 0</title>
<style>body{font:48px sans-serif;display:grid;place-items:center;height:90vh;margin:0}</style>
</head><body><div id="count">0</div>
<script>
let n = 0;
setInterval(() => {
  n += 1;
  document.getElementById("count").textContent = String(n);
  document.title = "tick " + n;
}, 1000);
</script></body></html>)HTML";

void on_title(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* title = webkit_web_view_get_title(view);
    if (title && std::strncmp(title, "tick ", 5) == 0 && std::strcmp(title, "tick 0") != 0) {
        std::printf("%s %lld\n", title, static_cast<long long>(g_get_monotonic_time()));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");

    if (hidden)
        gtk_widget_show(view);
    else
        gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
