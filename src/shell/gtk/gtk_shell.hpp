#pragma once

// The shell on GTK 3 and WebKitGTK: web-view windows by label serving the embedded page
// under the application's own scheme, the page bridge, the tray, and the worker pool.

#include "shell/gtk/surface.hpp"
#include "shell/gtk/worker_pool.hpp"
#include "shell/page_files.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GApplication GApplication;

namespace tarvelin::shell::gtk {

inline constexpr const char* APP_SCHEME = "tarvelin";
inline constexpr const char* APP_HOST = "app";
// Pages are served from here; bridge calls are answered only for pages under it.
inline constexpr std::string_view APP_ORIGIN = "tarvelin://app";

// What the shell is built from.
struct ShellSetup {
    std::string identifier; // names the per-user folders and the single-instance guard
    std::string product_name; // names the log service's own file
    std::shared_ptr<const PageFiles> assets;
    // The policy header's value for a served file, if it gets one.
    std::function<std::optional<std::string>(std::string_view path)> page_policy;
    // For a restart: the arguments the process was started with, and the exec that
    // replaces the process with a fresh run of the program (it returns only on failure).
    std::function<Result<std::vector<std::string>>()> process_arguments;
    std::function<Error(const std::vector<std::string>& args)> exec_afresh;
    std::optional<Icon> default_icon;
    std::vector<WindowOptions> windows; // created when the event loop starts
};

class GtkWebWindow;

class GtkShell final : public Shell {
public:
    GtkShell();
    ~GtkShell() override;

    // Every page call goes to it; without one, every call is refused.
    void set_page_call_handler(PageCallHandler handler) { m_page_call_handler = std::move(handler); }

    // On the main thread, after GTK is initialised: web context, scheme, default icon, and
    // the kind of display every window is built for.
    Result<void> start(ShellSetup setup, DisplayServer display);
    const ShellSetup& setup() const { return m_setup; }
    DisplayServer display_server() const { return m_display; }
    WebKitWebContext* web_context() const { return m_web_context; }
    GdkPixbuf* default_pixbuf() const { return m_default_pixbuf; }

    WindowRef find_window(std::string_view label) override;
    std::vector<WindowRef> list_windows() override;
    Result<WindowRef> open_web_window(const WindowOptions& options) override;
    void spawn_command_task(std::function<void()> task) override;
    void post_to_main(std::function<void()> closure) override;
    Result<void> make_tray_icon(TrayIcon tray) override;
    std::optional<Icon> default_window_icon() const override { return m_setup.default_icon; }
    void log(LogLevel level, std::string_view target, std::string_view message) override;
    void exit_app(int code) override;
    Result<void> restart_app() override;
    void keep_web_process_ready(bool on) override;

    // The application that holds the single-instance claim.
    void set_application(GApplication* application) { m_application = application; }

    std::shared_ptr<GtkWebWindow> find_gtk_window(std::string_view label);

    // Called by windows, on the main thread.
    void forget_window(const std::string& label);
    // The view that holds the web process kept ready, if there is one; the caller owns it
    // from then on and says when the window that took it has gone. Until then no other is
    // started: without one, the caller's own process stands for it.
    WebKitWebView* take_ready_view();
    void ready_view_window_gone();
    void ready_view_lost(WebKitWebView* view);
    void handle_page_call(const std::string& label, const std::string& page_uri, const std::string& message,
        std::shared_ptr<Responder> responder);

private:
    GApplication* m_application = nullptr;
    PageCallHandler m_page_call_handler;
    ShellSetup m_setup;
    DisplayServer m_display = DisplayServer::Other;
    WebKitWebContext* m_web_context = nullptr;
    GdkPixbuf* m_default_pixbuf = nullptr;
    WorkerPool m_workers;

    // The web process kept ready (main thread only).
    void schedule_ready_view();
    void drop_ready_view();
    bool m_ready_wanted = false;
    bool m_ready_taken = false; // a window holds it; the next waits until that window goes
    WebKitWebView* m_ready_view = nullptr;
    unsigned m_ready_timer = 0;

    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> m_windows;

    std::vector<void*> m_tray_indicators; // kept for the life of the process
};

// The shell's page address for an application-relative one ("index.html?x=1").
std::string app_url(std::string_view relative);

} // namespace tarvelin::shell::gtk
