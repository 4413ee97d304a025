/*
 * Lets an outside program drive and inspect the shell's windows through a Unix socket, one JSON
 * request per line and one JSON reply per line. Each connection is served on a worker thread of a
 * threaded socket service, which parses a line, picks the operation and writes the answer back
 * before it reads the next. Scripts are posted to the main loop, and the worker waits on a future
 * for their result. The worker threads share one shell pointer, set before the service starts.
 * Without the build macro only an empty start function remains.
 */
#include "shell/gtk/test_hooks.hpp"

#ifdef TARVELIN_TEST_HOOKS

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/main_thread.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <unistd.h>

namespace tarvelin::shell::gtk {

namespace {

    constexpr auto EVAL_TIMEOUT = std::chrono::seconds(60);

    // Not owned. Set in start_test_hooks before any connection can be accepted, so the handlers
    // use it without a null check.
    GtkShell* g_shell = nullptr;

    // Every reply has one of these two shapes: "ok" true with a "value", or "ok" false with an
    // "error" text.
    Json ok(Json value) { return Json { { "ok", true }, { "value", std::move(value) } }; }
    Json error(std::string message) { return Json { { "ok", false }, { "error", std::move(message) } }; }

    // Lives on the heap because the script may finish after run_script has given up waiting.
    // Whoever sets the answer deletes it: on_eval_done, or the posted task when there is no web
    // view to run in.
    struct EvalRequest {
        std::promise<Json> answer;
    };

    void on_eval_done(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<EvalRequest*>(data);
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        // No value means the script threw or could not run; the message goes back to the client as
        // an error reply.
        if (!value) {
            request->answer.set_value(error(err ? err->message : "script failed"));
            g_clear_error(&err);
        } else {
            char* json = jsc_value_to_json(value, 0);
            // Parsing without exceptions, since this is a callback called from C code. A result
            // with no JSON text, or with text that does not parse, is answered as a successful
            // null.
            Json parsed = json ? Json::parse(json, nullptr, false) : Json(nullptr);
            g_free(json);
            g_object_unref(value);
            request->answer.set_value(parsed.is_discarded() ? ok(nullptr) : ok(std::move(parsed)));
        }
        delete request;
    }

    // Blocks the calling thread until the main loop has run the script, so it must not be called
    // on the main thread: the posted task could then never run.
    Json run_script(const std::string& label, const std::string& script)
    {
        auto* request = new EvalRequest;
        auto future = request->answer.get_future();
        // Label and script are captured by copy, because after a timeout this function may return
        // before the task runs.
        post_to_main_loop([label, script, request] {
            auto window = g_shell->find_gtk_window(label);
            if (!window || !window->web_view()) {
                request->answer.set_value(error("no window labelled " + label));
                delete request;
                return;
            }
            // The script is an async function body: `return await …` works.
            webkit_web_view_call_async_javascript_function(
                window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_eval_done, request);
        });
        // On a timeout the request is left alone: on_eval_done still holds it, and setting a
        // promise whose future is gone does no harm.
        if (future.wait_for(EVAL_TIMEOUT) != std::future_status::ready)
            return error("script timed out");
        return future.get();
    }

    Json window_action(const std::string& label, const std::string& action)
    {
        auto window = g_shell->find_gtk_window(label);
        if (!window)
            return error("no window labelled " + label);
        Result<void> done;
        if (action == "show")
            done = window->show();
        else if (action == "hide")
            done = window->hide();
        else if (action == "focus")
            done = window->focus();
        else if (action == "restore")
            done = window->restore();
        else if (action == "destroy")
            done = window->destroy();
        else if (action == "close") {
            // As the title bar's close button does: a close request the page may refuse.
            done = call_on_main([window]() -> Result<void> {
                if (!window->widget())
                    return fail("the window no longer exists");
                gtk_window_close(GTK_WINDOW(window->widget()));
                return {};
            });
        } else
            return error("unknown action " + action);
        return done ? ok(nullptr) : error(done.error().message);
    }

    Json describe_windows()
    {
        Json list = Json::array();
        for (const auto& window : g_shell->list_windows()) {
            Json entry { { "label", window->label() } };
            entry["visible"] = window->is_visible().value_or(false);
            entry["focused"] = window->has_focus().value_or(false);
            list.push_back(std::move(entry));
        }
        return ok(std::move(list));
    }

    Json describe_monitors()
    {
        auto windows = g_shell->list_windows();
        // The monitors are asked of a window, so with none open there is nothing to answer from.
        if (windows.empty())
            return error("no window to ask");
        auto monitors = windows.front()->list_monitors();
        if (!monitors)
            return error(monitors.error().message);
        auto primary = windows.front()->primary_monitor();
        Json list = Json::array();
        for (const auto& m : *monitors) {
            // A primary monitor that cannot be read, or that does not exist, leaves every entry
            // false rather than failing the request. The x position tells apart side-by-side
            // monitors that share a name.
            list.push_back({ { "name", m.name }, { "x", m.x }, { "y", m.y }, { "width", m.width },
                { "height", m.height }, { "scale", m.scale_factor },
                { "primary", primary && *primary && (*primary)->name == m.name && (*primary)->x == m.x } });
        }
        return ok(std::move(list));
    }

    // The window as its compositor configured it: size (physical pixels), the monitor its
    // surface is on, whether it is fullscreen or a layer surface.
    Json describe_surface(const std::string& label)
    {
        auto window = g_shell->find_gtk_window(label);
        if (!window)
            return error("no window " + label);
        return call_on_main([&window]() -> Json {
            GtkWidget* widget = window->widget();
            if (!widget)
                return error("the window no longer exists");
            GdkWindow* gdk_window = gtk_widget_get_window(widget);
            GdkDisplay* display = gtk_widget_get_display(widget);
            int scale = gtk_widget_get_scale_factor(widget);
            GtkAllocation allocation {};
            gtk_widget_get_allocation(widget, &allocation);
            // Before the widget is realized there is no GDK window: the monitor stays -1 and both
            // state flags are false.
            GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
            int index = -1;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                if (gdk_display_get_monitor(display, i) == monitor)
                    index = i;
            GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
            // Allocations are in logical pixels: 960 by 540 at scale 2 is reported as 1920 by
            // 1080.
            return ok({ { "width", allocation.width * scale }, { "height", allocation.height * scale },
                { "monitor", index }, { "fullscreen", bool(state & GDK_WINDOW_STATE_FULLSCREEN) },
                { "activated", bool(state & GDK_WINDOW_STATE_FOCUSED) },
                { "layer", bool(gtk_layer_is_layer_window(GTK_WINDOW(widget))) } });
        });
    }

    Json answer(const std::string& line)
    {
        auto request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object())
            return error("malformed request");
        // The defaults keep the common request short: {"script": "return 1"} runs in the window
        // "main" and is answered with the value 1.
        std::string op = request.value("op", "eval");
        std::string label = request.value("label", "main");
        if (op == "eval")
            return run_script(label, request.value("script", ""));
        if (op == "window")
            return window_action(label, request.value("action", ""));
        if (op == "windows")
            return describe_windows();
        if (op == "monitors")
            return describe_monitors();
        if (op == "surface")
            return describe_surface(label);
        return error("unknown op " + op);
    }

    gboolean on_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer)
    {
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        GDataInputStream* lines = g_data_input_stream_new(in);
        for (;;) {
            gsize length = 0;
            // Null at the end of the stream or on a read error; either one ends the connection.
            char* line = g_data_input_stream_read_line_utf8(lines, &length, nullptr, nullptr);
            if (!line)
                break;
            std::string reply;
            try {
                // Invalid UTF-8 is replaced instead of throwing, and the compact dump holds no
                // line break, so the newline ends exactly one reply. A field of the wrong type,
                // such as a number for "op", throws in answer and becomes an error reply; the
                // connection stays open.
                reply = answer(line).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
            } catch (const std::exception& e) {
                reply = error(e.what()).dump() + "\n";
            }
            g_free(line);
            if (!g_output_stream_write_all(out, reply.data(), reply.size(), nullptr, nullptr, nullptr))
                break;
        }
        g_object_unref(lines);
        return FALSE;
    }

} // namespace

void start_test_hooks(GtkShell& shell)
{
    const char* path = std::getenv("TARVELIN_TEST_CONTROL_SOCKET");
    if (!path || !*path)
        return;
    g_shell = &shell;
    // A socket file left by an earlier run would make the bind fail.
    unlink(path);
    // At most four connections are served at once, each holding its thread until the client
    // disconnects.
    GSocketService* service = g_threaded_socket_service_new(4);
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* err = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
        g_printerr("test control socket %s: %s\n", path, err ? err->message : "failed");
        g_clear_error(&err);
    }
    g_object_unref(address);
    g_signal_connect(service, "run", G_CALLBACK(on_connection), nullptr);
    g_socket_service_start(service);
}

} // namespace tarvelin::shell::gtk

#else

namespace tarvelin::shell::gtk {

// Keeps the call valid in builds without the hooks, so callers need no condition of their own.
void start_test_hooks(GtkShell&) { }

} // namespace tarvelin::shell::gtk

#endif
