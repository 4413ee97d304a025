#pragma once

// The shell layer: what the program's own code needs of the desktop. Only the GTK
// implementation includes GTK or WebKit; the unit tests use a fake.

#include "shell/rect.hpp"
#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::shell {

using Json = nlohmann::ordered_json;

// A monitor in physical pixels.
struct Monitor {
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t work_x = 0;
    int32_t work_y = 0;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
    double scale_factor = 1.0;

    Rect bounds() const { return { x, y, int32_t(width), int32_t(height) }; }
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// How a web-view window is created. Defaults are the shell's defaults.
struct WindowOptions {
    std::string label;
    std::string url; // application-relative, e.g. "index.html?screen=toast&until=5"
    std::string title;
    std::optional<Size> inner_size; // logical pixels
    std::optional<Size> min_inner_size; // logical pixels
    bool center = false;
    bool decorations = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool visible = true;
    bool focused = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // CSS hex colour ("#rrggbb") the window and its page show from the first frame, until the
    // page paints its own; empty: the toolkit's and the page's own.
    std::string background;
    // Text the page reads at once, before it could call anything (`__TARVELIN__.initial`);
    // it stays what the window was opened with, also when the page is loaded again.
    std::optional<std::string> initial_data;
    // Label of an open window whose web process the page shares; empty or gone: its own.
    std::string share_process_with;
    // Without a window to share with: the web process the shell keeps ready, if it has one
    // (`Shell::keep_web_process_ready`), so the page does not wait for a process to start.
    bool take_ready_process = false;
    // Covers its monitor as a screen locker's window does: out of the window manager's reach
    // where the platform allows, holding the keyboard and pointer, and kept where it was placed.
    bool screen_lock = false;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Shown, Hidden };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }
    WindowEventKind kind() const { return m_kind; }
    // Keep the window open on a close request.
    void cancel_close() { m_close_cancelled = true; }
    bool close_cancelled() const { return m_close_cancelled; }

private:
    WindowEventKind m_kind;
    bool m_close_cancelled = false;
};

// A window handle. Every operation may be called from any thread; the shell carries it
// out on the event-loop thread in the order sent, and queries wait for the answer.
// Operations on a destroyed window fail.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> restore() = 0; // un-minimise
    virtual Result<void> focus() = 0;
    virtual Result<void> destroy() = 0; // closes at once, without a close request
    virtual Result<void> set_topmost(bool on) = 0;
    virtual Result<void> move(int32_t x, int32_t y) = 0; // physical pixels
    virtual Result<void> resize(uint32_t width, uint32_t height) = 0; // physical pixels
    // A screen-lock window: mapped again, put back where it was last moved and sized, and
    // raised, whatever another program did to it. Other windows: nothing.
    virtual Result<void> hold_in_place() { return {}; }

    virtual Result<bool> has_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<std::vector<Monitor>> list_monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;

    // Runs on the event-loop thread.
    virtual void subscribe_events(std::function<void(WindowEvent&)> handler) = 0;
};

using WindowRef = std::shared_ptr<Window>;

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// The means to answer one page call, once, from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void reply_value(const Json& value) = 0;
    virtual void reply_error(const std::string& message) = 0;
};

// One call from a page: the name, the JSON argument object, the label of the window whose
// page sent it, that page's origin ("scheme://host"), and the means to answer it.
struct PageCall {
    std::string name;
    Json args = Json::object();
    std::string window_label;
    std::string origin;
    std::shared_ptr<Responder> responder;
};

// What the program gives the shell for every page call; it answers the call, at once or
// later.
using PageCallHandler = std::function<void(PageCall)>;

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct Icon {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* rgba = nullptr; // straight RGBA, rows top to bottom
};

struct TrayIcon {
    std::string id;
    std::string tooltip;
    std::optional<Icon> icon;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu_event; // event-loop thread
};

class Shell {
public:
    virtual ~Shell() = default;

    virtual WindowRef find_window(std::string_view label) = 0;
    virtual std::vector<WindowRef> list_windows() = 0; // a snapshot, in no particular order
    virtual Result<WindowRef> open_web_window(const WindowOptions& options) = 0;

    // Runs one asynchronous command task on a worker thread.
    virtual void spawn_command_task(std::function<void()> task) = 0;
    // Runs a closure on the event-loop thread, in order with window operations.
    virtual void post_to_main(std::function<void()> closure) = 0;

    virtual Result<void> make_tray_icon(TrayIcon tray) = 0;
    virtual std::optional<Icon> default_window_icon() const = 0;

    virtual void log(LogLevel level, std::string_view target, std::string_view message) = 0;
    virtual void exit_app(int code) = 0;
    // Lets go of the single-instance claim and writes out the logs, then replaces the
    // process with a fresh run of the program with the same arguments. Returns only when
    // that fails.
    virtual Result<void> restart_app() { return fail("restart is not available"); }

    // While on, one web process is kept started, for the next window that takes it
    // (`WindowOptions::take_ready_process`); once that window has gone, another is started.
    // Off: the one kept ends.
    virtual void keep_web_process_ready(bool on) { (void)on; }
};

} // namespace tarvelin::shell
