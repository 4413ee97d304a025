/*
 * Runs the web side of the application: a WebKit context that answers the application's own scheme
 * from embedded files, a map of open windows by label, and the hand-over of page calls to one
 * handler. start stores the setup and registers the scheme with this shell as its data, so the
 * setup must be in place before a page loads. Windows are made on the main thread, while a mutex
 * lets the map be read from other threads. A spare web view, made by a timer, keeps a process
 * warm; it passes to the window that takes it, and a new one is scheduled once that window has
 * gone.
 */
#include "shell/gtk/gtk_shell.hpp"

#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/json_parse.hpp"
#include "shell/log.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tarvelin::shell::gtk {

namespace {

    constexpr unsigned WORKER_THREADS = 8;
    constexpr const char* SHELL_LOG_TARGET = "tarvelin::shell";
    constexpr const char* POLICY_HEADER_NAME = "Content-Security-Policy";
    // A web process kept ready starts this long after it is asked for, out of the way of a
    // window's own start, and not at all for a window shown only for a moment.
    constexpr guint READY_PROCESS_AFTER_MS = 2000;

    const char* content_type(std::string_view path)
    {
        struct Entry {
            std::string_view suffix;
            const char* type;
        };
        static constexpr Entry TYPES[] = {
            { ".html", "text/html" },
            { ".js", "text/javascript" },
            { ".mjs", "text/javascript" },
            { ".css", "text/css" },
            { ".json", "application/json" },
            { ".svg", "image/svg+xml" },
            { ".png", "image/png" },
            { ".ico", "image/x-icon" },
            { ".woff2", "font/woff2" },
            { ".txt", "text/plain" },
        };
        // The match is on the exact ending, case included, so "/a.PNG" falls through to the plain
        // byte type. No ending in the table is the tail of another (".mjs" does not end in ".js"),
        // so the order of the entries does not matter.
        for (const auto& entry : TYPES)
            if (path.ends_with(entry.suffix))
                return entry.type;
        return "application/octet-stream";
    }

    void finish_not_found(WebKitURISchemeRequest* request, const std::string& what)
    {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", what.c_str());
        // The request does not take the error over, so it is freed here.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    // Answers a page request from the embedded assets; nothing else is ever served.
    void on_app_request(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* shell = static_cast<GtkShell*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
        if (!parsed) {
            finish_not_found(request, uri);
            return;
        }
        // Either part may be null. Both are copied, as the pointers belong to the parsed address
        // and end with it.
        std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
        g_uri_unref(parsed);
        const auto& assets = shell->setup().assets;
        if (host != APP_HOST || !assets) {
            finish_not_found(request, uri);
            return;
        }
        if (path.empty())
            path = "/";

        // An address that names no file ends at the page.
        std::vector<std::string> candidates { path };
        // "/settings" is tried as "/settings", then "/settings/index.html", then "/index.html".
        // The last is what lets a page use addresses of its own that match no file.
        candidates.push_back(path.ends_with('/') ? path + "index.html" : path + "/index.html");
        candidates.push_back("/index.html");
        std::optional<std::vector<uint8_t>> body;
        std::string served;
        for (const auto& candidate : candidates) {
            body = assets->find_asset(candidate);
            if (body) {
                served = candidate;
                break;
            }
        }
        if (!body) {
            finish_not_found(request, path);
            return;
        }

        // Read before the move below, which leaves the body empty.
        auto size = gssize(body->size());
        // The bytes are not copied again: the GBytes points into this heap vector and deletes it
        // when its last holder lets go. The stream keeps its own reference, so the one held here
        // can be dropped at once.
        auto* owned = new std::vector<uint8_t>(std::move(*body));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);

        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        // The type, like the policy below, goes by the file that was found and not by the address:
        // "/settings" answered from "/index.html" is text/html.
        webkit_uri_scheme_response_set_content_type(response, content_type(served));
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type(served));
        // The header is left out both when no policy function was given and when the function has
        // no value for this file.
        if (const auto& page_policy = shell->setup().page_policy) {
            if (auto policy = page_policy(served))
                soup_message_headers_append(headers, POLICY_HEADER_NAME, policy->c_str());
        }
        // The response takes the headers over, so they are not released here, unlike the stream
        // and the response itself.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    std::filesystem::path user_dir(const char* base, const std::string& identifier, const char* leaf)
    {
        return std::filesystem::path(base) / identifier / leaf;
    }

} // namespace

std::string app_url(std::string_view relative)
{
    while (relative.starts_with('/'))
        relative.remove_prefix(1);
    return std::string(APP_ORIGIN) + "/" + std::string(relative);
}

GtkShell::GtkShell()
    : m_workers(WORKER_THREADS)
{
}

GtkShell::~GtkShell() = default;

Result<void> GtkShell::start(ShellSetup setup, DisplayServer display)
{
    // Stored before anything else, since the steps below and the scheme's callback read the setup
    // from the member.
    m_setup = std::move(setup);
    m_display = display;
    if (m_setup.assets)
        m_setup.assets->setup();

    if (m_setup.default_icon && m_setup.default_icon->rgba) {
        const auto& icon = *m_setup.default_icon;
        // The pixbuf points at the icon's pixels without copying them, and no release function is
        // given, so they must outlive it. A row is four bytes a pixel with no padding: 128 bytes
        // for an icon 32 wide.
        m_default_pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
            int(icon.height), int(icon.width * 4), nullptr, nullptr);
        if (m_default_pixbuf)
            gtk_window_set_default_icon(m_default_pixbuf);
    }

    auto data_dir = user_dir(g_get_user_data_dir(), m_setup.identifier, "webview");
    auto cache_dir = user_dir(g_get_user_cache_dir(), m_setup.identifier, "webview");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    if (!m_web_context)
        return fail("failed to create the web context");
    webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The context keeps a bare pointer to this shell for each later request, so the shell must
    // outlive the pages it serves.
    webkit_web_context_register_uri_scheme(m_web_context, APP_SCHEME, on_app_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    // Module scripts are fetched in CORS mode, which a custom scheme must allow.
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    return {};
}

WindowRef GtkShell::find_window(std::string_view label) { return find_gtk_window(label); }

std::shared_ptr<GtkWebWindow> GtkShell::find_gtk_window(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    // The caller gets a share of the window, so it stays a valid object even if it is closed and
    // forgotten right after the lock is released.
    return it == m_windows.end() ? nullptr : it->second;
}

std::vector<WindowRef> GtkShell::list_windows()
{
    std::lock_guard lock(m_windows_mutex);
    std::vector<WindowRef> windows;
    for (const auto& [label, window] : m_windows)
        windows.push_back(window);
    return windows;
}

Result<WindowRef> GtkShell::open_web_window(const WindowOptions& options)
{
    // The options are captured by reference, which holds because the call waits for the window or
    // the error.
    return call_on_main([this, &options]() -> Result<WindowRef> {
        if (options.label.empty())
            return fail("a window needs a label");
        // The check and the insertion below both run on the main thread, so two callers on other
        // threads cannot both claim a label.
        if (find_gtk_window(options.label))
            return fail("a window labelled `" + options.label + "` already exists");
        auto window = TRY(GtkWebWindow::create(*this, options));
        // Locked only after create, which may itself look up a window by label to share its
        // process; the mutex is not recursive, so holding it earlier would deadlock.
        std::lock_guard lock(m_windows_mutex);
        m_windows.emplace(options.label, window);
        return WindowRef(window);
    });
}

void GtkShell::forget_window(const std::string& label)
{
    std::lock_guard lock(m_windows_mutex);
    m_windows.erase(label);
}

void GtkShell::keep_web_process_ready(bool on)
{
    call_on_main([this, on] {
        // Kept as a wish apart from the view itself, so that ready_view_window_gone knows later
        // whether to start another.
        m_ready_wanted = on;
        if (on) {
            schedule_ready_view();
            return;
        }
        // A timer left running would still make a view after this was turned off.
        if (m_ready_timer) {
            g_source_remove(m_ready_timer);
            m_ready_timer = 0;
        }
        drop_ready_view();
    });
}

void GtkShell::schedule_ready_view()
{
    // Asking again is harmless: nothing is scheduled while a view exists, is due or is held by a
    // window, nor before start has made the context.
    if (!m_ready_wanted || m_ready_taken || m_ready_view || m_ready_timer || !m_web_context)
        return;
    m_ready_timer = g_timeout_add(
        READY_PROCESS_AFTER_MS,
        [](gpointer data) -> gboolean {
            // Turning it off removes this timer, and nothing takes a view before there is one.
            auto* self = static_cast<GtkShell*>(data);
            // The source ends when this returns, so its id is cleared; an old id would block the
            // next schedule and be passed to g_source_remove.
            self->m_ready_timer = 0;
            self->m_ready_view = make_process_holder_view(*self);
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::drop_ready_view()
{
    if (!m_ready_view)
        return;
    // Its page closes, and with its last page the process ends.
    g_object_unref(m_ready_view);
    m_ready_view = nullptr;
}

WebKitWebView* GtkShell::take_ready_view()
{
    // A window that comes before the kept process starts its own, which then stands for the
    // kept one until the window has gone: no second process is started beside it.
    if (m_ready_timer) {
        g_source_remove(m_ready_timer);
        m_ready_timer = 0;
    }
    // Set even when there is no view to give, so the caller must report ready_view_window_gone in
    // both cases.
    m_ready_taken = true;
    return std::exchange(m_ready_view, nullptr);
}

void GtkShell::ready_view_window_gone()
{
    m_ready_taken = false;
    schedule_ready_view();
}

void GtkShell::ready_view_lost(WebKitWebView* view)
{
    // A view already handed to a window no longer matches, so its loss is left to that window.
    // After a match, keep_web_process_ready(true) or ready_view_window_gone can schedule another.
    if (view != m_ready_view)
        return;
    // A window opened now would share a process that is gone; it starts its own instead.
    // Let go of the view outside its own signal.
    m_ready_view = nullptr;
    g_idle_add(
        [](gpointer data) -> gboolean {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        view);
}

void GtkShell::spawn_command_task(std::function<void()> task) { m_workers.spawn(std::move(task)); }

void GtkShell::post_to_main(std::function<void()> closure) { post_to_main_loop(std::move(closure)); }

void GtkShell::log(LogLevel level, std::string_view target, std::string_view message)
{
    log_record(level, target, message);
}

void GtkShell::exit_app(int code)
{
    auto finish = [code] {
        // _exit runs no destructors and flushes no streams, so what must reach the disk or the
        // terminal is written out first.
        flush_logs();
        std::fflush(stderr);
        // The loop ends with the process; nothing is torn down on the way out.
        _exit(code);
    };
    // From another thread the exit is only queued, so this can return to the caller before the
    // process ends.
    if (on_main_thread())
        finish();
    else
        post_to_main_loop(finish);
}

Result<void> GtkShell::restart_app()
{
    if (!m_setup.process_arguments || !m_setup.exec_afresh)
        return fail("restart is not available");
    // Fetched before the name is given up, so a failure here leaves the running instance as it
    // was.
    auto args = TRY(m_setup.process_arguments());
    return call_on_main([this, &args]() -> Result<void> {
        // An exec replaces the process's memory, and log lines still buffered would go with it.
        flush_logs();
        // Let go of the single-instance name first, so the new run becomes the first instance.
        if (GDBusConnection* bus = m_application ? g_application_get_dbus_connection(m_application) : nullptr) {
            GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", m_setup.identifier.c_str()),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            // A null result means the release failed; the restart goes on regardless.
            if (released)
                g_variant_unref(released);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        // This returns only when the exec failed, so the rest is the failure path and the program
        // runs on.
        Error failure = m_setup.exec_afresh(args);
        log_record(LogLevel::Error, SHELL_LOG_TARGET, "restart failed: " + failure.message);
        return std::unexpected(failure);
    });
}

namespace {

    // "scheme://host" of a page address; the program judges the page by it.
    std::string origin_of(std::string_view uri)
    {
        auto scheme_end = uri.find("://");
        if (scheme_end == std::string_view::npos)
            return {};
        auto host_end = uri.find_first_of("/?#", scheme_end + 3);
        return std::string(uri.substr(0, host_end));
    }

}

// Checks a page's message step by step and answers the first thing wrong with an error. A sound
// call goes to the handler together with the responder, which is shared so that the reply may come
// after this has returned.
void GtkShell::handle_page_call(const std::string& label, const std::string& page_uri, const std::string& message,
    std::shared_ptr<Responder> responder)
{
    auto parsed = parse_json(message);
    if (!parsed) {
        responder->reply_error("malformed page call");
        return;
    }
    Json& call = *parsed;
    if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
        responder->reply_error("malformed page call");
        return;
    }
    std::string name = call["name"].get<std::string>();
    // Arguments left out count as an empty object, but an explicit null is refused, as it is not
    // an object.
    Json args = call.contains("args") ? call["args"] : Json::object();
    if (!args.is_object()) {
        responder->reply_error("the arguments of " + name + " must be a JSON object");
        return;
    }
    if (!m_page_call_handler) {
        responder->reply_error("command " + name + " not found");
        return;
    }
    // Whatever the handler throws becomes an error reply, so the page is not left waiting and
    // nothing unwinds into the caller.
    try {
        m_page_call_handler(PageCall { name, std::move(args), label, origin_of(page_uri), responder });
    } catch (const std::exception& e) {
        responder->reply_error(e.what());
    } catch (...) {
        responder->reply_error("command " + name + " failed");
    }
}

} // namespace tarvelin::shell::gtk
