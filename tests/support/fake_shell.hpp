#pragma once

// A fake desktop for unit tests of the program's own code.
//
// FakeShell implements shell::Shell with windows held in memory:
//   - add_window("main") makes a window as if the shell had built it; open_web_window makes
//     one from its WindowOptions (kept in FakeWindow::options()).
//   - Monitors: set_monitors (what every window's list_monitors answers), set_primary,
//     set_current; fail_monitor_query / fail_primary_query / fail_current_query make those
//     queries fail with a text.
//   - Failure injection: fail_open(label, text) makes that window fail to build;
//     fail_window_op(label, op) makes one operation fail ("show", "hide", "restore",
//     "focus", "destroy", "set_topmost", "move", "resize", "hold_in_place", "has_focus").
//   - set_open_hook runs before each open_web_window, outside the fake's lock (use it to
//     block an engage half way); set_destroy_lag(n) keeps a destroyed window findable for
//     the next n find_window calls, as a shell that frees labels late would.
//   - Tasks run inline by default; TaskMode::Threaded runs each on a thread of its own,
//     joined by wait_for_tasks() (and the destructor); TaskMode::Deferred keeps them until
//     run_tasks() runs them in order on the calling thread.
//   - Observation: operations() lists every window operation as "label op [args]" in the
//     order carried out; logs() the log records; window(label) a live window; labels() the
//     live labels, sorted; focused_label() the window holding the focus ("" for another
//     program, see set_focus).
//   - A destroyed window's operations fail with "window destroyed", like the real shell.
//
// FakeResponder records one answer; FakeRuntime is a clock that moves only when slept on
// and keeps spawned threads until run_threads(); FakeInputClock answers fixed ticks.
// FakeApp wires them together with a LockState and a test hive into the parts that `run`
// builds from the system's objects (no store, URL launcher or updater: tests that call
// those set their own in `app.parts()`).

#include "commands/app.hpp"
#include "commands/lock_state.hpp"
#include "commands/runtime.hpp"
#include "platform/autostart.hpp"
#include "platform/input_clock.hpp"
#include "shell/shell.hpp"
#include "support/hive_backend.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::testing {

class FakeShell;

class FakeWindow final : public shell::Window {
public:
    FakeWindow(FakeShell& shell, shell::WindowOptions options);

    const std::string& label() const override { return m_options.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> restore() override;
    Result<void> focus() override;
    Result<void> destroy() override;
    Result<void> set_topmost(bool on) override;
    Result<void> move(int32_t x, int32_t y) override;
    Result<void> resize(uint32_t width, uint32_t height) override;
    Result<void> hold_in_place() override;
    Result<bool> has_focus() override;
    Result<bool> is_visible() override;
    Result<std::vector<shell::Monitor>> list_monitors() override;
    Result<std::optional<shell::Monitor>> primary_monitor() override;
    Result<std::optional<shell::Monitor>> current_monitor() override;
    void subscribe_events(std::function<void(shell::WindowEvent&)> handler) override;

    // A close request from the user: the subscribed handlers decide (the options'
    // `closable` is only recorded); true when the window went.
    bool request_close();
    // An event of the window as the shell reports it (shown, hidden, …) to the handlers.
    void emit(shell::WindowEventKind kind);

    const shell::WindowOptions& options() const { return m_options; }
    int32_t x() const;
    int32_t y() const;
    uint32_t width() const;
    uint32_t height() const;
    bool visible() const;
    bool topmost() const;
    bool destroyed() const;

private:
    friend class FakeShell;
    Result<void> operate(const std::string& op, const std::string& args, const std::function<void()>& change);

    FakeShell& m_shell;
    shell::WindowOptions m_options;
    int32_t m_x = 0;
    int32_t m_y = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_visible = false;
    bool m_topmost = false;
    bool m_destroyed = false;
    void deliver(shell::WindowEvent& event); // to the handlers, outside the fake's lock
    std::vector<std::function<void(shell::WindowEvent&)>> m_handlers;
};

class FakeShell final : public shell::Shell {
public:
    enum class TaskMode { Inline, Threaded, Deferred };

    struct LogLine {
        shell::LogLevel level;
        std::string target;
        std::string message;
    };

    FakeShell();
    ~FakeShell() override;

    // Set-up.
    std::shared_ptr<FakeWindow> add_window(std::string label);
    void set_monitors(std::vector<shell::Monitor> monitors);
    void set_primary(std::optional<shell::Monitor> monitor);
    void set_current(std::optional<shell::Monitor> monitor);
    void fail_monitor_query(std::string text);
    void fail_primary_query(std::string text);
    void fail_current_query(std::string text);
    void fail_open(std::string label, std::string text);
    void fail_window_op(std::string label, std::string op);
    void set_open_hook(std::function<void(const shell::WindowOptions&)> hook);
    void set_destroy_lag(int finds);
    void set_task_mode(TaskMode mode);
    void set_focus(std::string label); // "" gives the focus to another program

    // Observation.
    void wait_for_tasks();
    void run_tasks();
    std::shared_ptr<FakeWindow> window(std::string_view label);
    std::vector<std::string> labels();
    std::vector<std::string> operations();
    void clear_operations();
    std::vector<LogLine> logs();
    std::string focused_label();
    int open_count();

    // shell::Shell
    shell::WindowRef find_window(std::string_view label) override;
    std::vector<shell::WindowRef> list_windows() override;
    Result<shell::WindowRef> open_web_window(const shell::WindowOptions& options) override;
    void spawn_command_task(std::function<void()> task) override;
    void post_to_main(std::function<void()> closure) override;
    Result<void> make_tray_icon(shell::TrayIcon tray) override;
    std::optional<shell::Icon> default_window_icon() const override;
    void log(shell::LogLevel level, std::string_view target, std::string_view message) override;
    void exit_app(int code) override;
    void keep_web_process_ready(bool on) override;

    std::optional<int> exit_code();
    // What the last `keep_web_process_ready` asked for, if anything did.
    std::optional<bool> web_process_kept_ready();
    std::optional<shell::TrayIcon> tray();

private:
    friend class FakeWindow;

    std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeWindow>> m_windows; // live, in creation order
    std::vector<std::pair<std::shared_ptr<FakeWindow>, int>> m_lagging; // destroyed, finds left
    std::vector<shell::Monitor> m_monitors;
    std::optional<shell::Monitor> m_primary;
    std::optional<shell::Monitor> m_current;
    std::optional<std::string> m_monitor_error;
    std::optional<std::string> m_primary_error;
    std::optional<std::string> m_current_error;
    std::map<std::string, std::string> m_open_errors;
    std::set<std::pair<std::string, std::string>> m_op_errors;
    std::function<void(const shell::WindowOptions&)> m_open_hook;
    int m_destroy_lag = 0;
    TaskMode m_task_mode = TaskMode::Inline;
    std::vector<std::thread> m_threads;
    std::vector<std::function<void()>> m_deferred;
    std::vector<std::string> m_operations;
    std::vector<LogLine> m_logs;
    std::string m_focused;
    int m_open_count = 0;
    std::optional<int> m_exit_code;
    std::optional<bool> m_web_process_ready;
    std::optional<shell::TrayIcon> m_tray;
};

class FakeResponder final : public shell::Responder {
public:
    void reply_value(const shell::Json& value) override;
    void reply_error(const std::string& message) override;

    // Waits at most `limit` for the answer; true when there is one.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool answered();
    std::optional<shell::Json> value();
    std::optional<std::string> error();
    int answers();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<shell::Json> m_value;
    std::optional<std::string> m_error;
    int m_answers = 0;
};

class FakeRuntime final : public commands::Runtime {
public:
    double now_epoch_ms() override;
    void sleep_for(std::chrono::milliseconds duration) override; // advances the clock
    Result<void> spawn_thread(std::function<void()> body) override;

    void set_now(double ms);
    std::vector<std::chrono::milliseconds> sleeps();
    void fail_spawn(std::string text);
    // Called on every sleep before the clock moves (a test may throw from it to end a loop).
    void set_sleep_hook(std::function<void(std::chrono::milliseconds)> hook);
    size_t pending_threads();
    // Runs the threads spawned so far, in order, on the calling thread.
    void run_threads();
    // Drops the threads not run (they hold the application, and so this runtime).
    void discard_threads();

private:
    std::mutex m_mutex;
    double m_now = 0;
    std::vector<std::chrono::milliseconds> m_sleeps;
    std::optional<std::string> m_spawn_error;
    std::function<void(std::chrono::milliseconds)> m_sleep_hook;
    std::vector<std::function<void()>> m_threads;
};

class FakeInputClock final : public platform::InputClock {
public:
    std::optional<uint32_t> last_input_tick() override { return m_last; }
    uint32_t tick_count() override { return m_tick; }

    std::optional<uint32_t> m_last = 0;
    uint32_t m_tick = 0;
};

// A monitor of the given physical geometry, work area equal to it.
shell::Monitor make_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale = 1.0);

// The registry's start-up entry over a test hive (held, not owned), for a program file
// "C:\Tarvelin\velmora.exe", as the set-up finds it on Windows.
std::shared_ptr<platform::Autostart> hive_autostart(TestHive& hive);

// The parts of an application over these fakes.
commands::Parts fake_parts(std::shared_ptr<commands::LockState> lock_state, std::shared_ptr<commands::Runtime> runtime,
    std::shared_ptr<platform::InputClock> input_clock, std::shared_ptr<platform::Autostart> autostart);

// The fake desktop with "main" open on one 1920 × 1080 monitor, and an application over
// the lock state, the fake runtime, the fake input clock and a test hive.
struct FakeApp {
    FakeApp();
    ~FakeApp();

    // A page call from "main"'s local page, through the page-call table; the answer arrives
    // in the responder (at once for inline tasks).
    std::shared_ptr<FakeResponder> call(std::string name, shell::Json args = shell::Json::object());

    FakeShell shell;
    std::shared_ptr<commands::LockState> lock_state = std::make_shared<commands::LockState>();
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<FakeInputClock> input_clock = std::make_shared<FakeInputClock>();
    std::unique_ptr<TestHive> hive = make_test_hive();
    commands::App app { shell, fake_parts(lock_state, runtime, input_clock, hive_autostart(*hive)) };
};

} // namespace tarvelin::testing
