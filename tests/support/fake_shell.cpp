#include "support/fake_shell.hpp"

#include "app/run.hpp"
#include "commands/toast.hpp"
#include "platform/autostart_registry.hpp"

#include <algorithm>

namespace tarvelin::testing {

// ---- FakeWindow ----

FakeWindow::FakeWindow(FakeShell& shell, shell::WindowOptions options)
    : m_shell(shell)
    , m_options(std::move(options))
    , m_visible(m_options.visible)
    , m_topmost(m_options.always_on_top)
{
}

// The common path of window operations. The attempt is recorded first, as "main move 10 20" or
// "main hide", so failed ones show up in the list too. A destroyed window is reported ahead of a
// scripted failure. `change` runs with the shell's mutex held, so it must touch the fields
// directly and not call the locking getters.
Result<void> FakeWindow::operate(const std::string& op, const std::string& args, const std::function<void()>& change)
{
    std::lock_guard lock(m_shell.m_mutex);
    m_shell.m_operations.push_back(label() + " " + op + (args.empty() ? "" : " " + args));
    if (m_destroyed)
        return fail("window destroyed");
    // Looking the failure up does not use it up: the same operation on this label keeps failing.
    if (m_shell.m_op_errors.contains({ label(), op }))
        return fail(op + " failed");
    if (change)
        change();
    return {};
}

Result<void> FakeWindow::show()
{
    return operate("show", "", [this] { m_visible = true; });
}
Result<void> FakeWindow::hide()
{
    return operate("hide", "", [this] { m_visible = false; });
}
// No minimised state is kept, so the recorded operation is the only effect.
Result<void> FakeWindow::restore() { return operate("restore", "", nullptr); }
Result<void> FakeWindow::focus()
{
    // Focus is one label held by the shell, so giving it to this window takes it from any other.
    return operate("focus", "", [this] { m_shell.m_focused = label(); });
}
Result<void> FakeWindow::set_topmost(bool on)
{
    return operate("set_topmost", on ? "true" : "false", [this, on] { m_topmost = on; });
}
Result<void> FakeWindow::move(int32_t x, int32_t y)
{
    return operate("move", std::to_string(x) + " " + std::to_string(y), [this, x, y] {
        m_x = x;
        m_y = y;
    });
}
Result<void> FakeWindow::resize(uint32_t width, uint32_t height)
{
    return operate("resize", std::to_string(width) + " " + std::to_string(height), [this, width, height] {
        m_width = width;
        m_height = height;
    });
}

Result<void> FakeWindow::hold_in_place() { return operate("hold_in_place", "", nullptr); }

Result<void> FakeWindow::destroy()
{
    // Destroying twice fails the second time in operate, before this closure runs. No Destroyed
    // event is sent from here; a test that wants one calls emit.
    return operate("destroy", "", [this] {
        m_destroyed = true;
        auto& live = m_shell.m_windows;
        // Matched by identity, not by label, so only this very window is taken out.
        auto it = std::find_if(live.begin(), live.end(), [this](const auto& w) { return w.get() == this; });
        if (it != live.end()) {
            // With a lag set, the shell keeps the window for that many more find_window calls,
            // like a desktop that is slow to let go. The reference is copied before the erase,
            // which invalidates the iterator.
            if (m_shell.m_destroy_lag > 0)
                m_shell.m_lagging.emplace_back(*it, m_shell.m_destroy_lag);
            live.erase(it);
        }
        if (m_shell.m_focused == label())
            m_shell.m_focused.clear();
    });
}

Result<bool> FakeWindow::has_focus()
{
    bool focused = false;
    // operate returns no value, so the answer comes out through the captured variable. Going
    // through operate also means the query is recorded and can be made to fail with
    // fail_window_op.
    auto done = operate("has_focus", "", [this, &focused] { focused = m_shell.m_focused == label(); });
    if (!done)
        return std::unexpected(done.error());
    return focused;
}

Result<bool> FakeWindow::is_visible()
{
    // Bypasses operate: this query is not recorded, and fail_window_op does not affect it.
    std::lock_guard lock(m_shell.m_mutex);
    if (m_destroyed)
        return fail("window destroyed");
    return m_visible;
}

Result<std::vector<shell::Monitor>> FakeWindow::list_monitors()
{
    // Monitors belong to the shell, so every window gives the same answer, even a destroyed one. A
    // scripted error wins over the stored list.
    std::lock_guard lock(m_shell.m_mutex);
    if (m_shell.m_monitor_error)
        return fail(*m_shell.m_monitor_error);
    return m_shell.m_monitors;
}

Result<std::optional<shell::Monitor>> FakeWindow::primary_monitor()
{
    std::lock_guard lock(m_shell.m_mutex);
    if (m_shell.m_primary_error)
        return fail(*m_shell.m_primary_error);
    return m_shell.m_primary;
}

Result<std::optional<shell::Monitor>> FakeWindow::current_monitor()
{
    // The answer is whatever set_current stored; it is not worked out from the window's position.
    std::lock_guard lock(m_shell.m_mutex);
    if (m_shell.m_current_error)
        return fail(*m_shell.m_current_error);
    return m_shell.m_current;
}

void FakeWindow::subscribe_events(std::function<void(shell::WindowEvent&)> handler)
{
    std::lock_guard lock(m_shell.m_mutex);
    m_handlers.push_back(std::move(handler));
}

// Plays a user closing the window: handlers may veto, otherwise it is destroyed. True means the
// close went through, false that it was vetoed or the window was already gone.
bool FakeWindow::request_close()
{
    {
        // Held for the check only, because deliver and destroy take the same mutex.
        std::lock_guard lock(m_shell.m_mutex);
        if (m_destroyed)
            return false;
    }
    shell::WindowEvent event(shell::WindowEventKind::CloseRequested);
    deliver(event);
    if (event.close_cancelled())
        return false;
    (void)destroy();
    return true;
}

void FakeWindow::emit(shell::WindowEventKind kind)
{
    shell::WindowEvent event(kind);
    deliver(event);
}

// Calls a copy of the handler list with the mutex released, so a handler may operate on the window
// or subscribe another. One added during delivery first hears the next event. All handlers get the
// same event object, so a cancel_close by one is still there after the rest have run.
void FakeWindow::deliver(shell::WindowEvent& event)
{
    std::vector<std::function<void(shell::WindowEvent&)>> handlers;
    {
        std::lock_guard lock(m_shell.m_mutex);
        handlers = m_handlers;
    }
    for (auto& handler : handlers)
        handler(event);
}

// Each getter copies its field under the shell's mutex, since a task on another thread may be
// changing it.
#define FAKE_WINDOW_GETTER(type, name, member)                                                                         \
    type FakeWindow::name() const                                                                                      \
    {                                                                                                                  \
        std::lock_guard lock(m_shell.m_mutex);                                                                         \
        return member;                                                                                                 \
    }
FAKE_WINDOW_GETTER(int32_t, x, m_x)
FAKE_WINDOW_GETTER(int32_t, y, m_y)
FAKE_WINDOW_GETTER(uint32_t, width, m_width)
FAKE_WINDOW_GETTER(uint32_t, height, m_height)
FAKE_WINDOW_GETTER(bool, visible, m_visible)
FAKE_WINDOW_GETTER(bool, topmost, m_topmost)
FAKE_WINDOW_GETTER(bool, destroyed, m_destroyed)
#undef FAKE_WINDOW_GETTER

// ---- FakeShell ----

FakeShell::FakeShell() = default;

// Tasks may still use the shell, and destroying a std::thread that was not joined would terminate
// the process.
FakeShell::~FakeShell() { wait_for_tasks(); }

// Puts a window in place as test setup: unlike open_web_window it records no operation, runs no
// hook, leaves the open count and focus alone, and does not check for a duplicate label.
std::shared_ptr<FakeWindow> FakeShell::add_window(std::string label)
{
    shell::WindowOptions options;
    options.label = std::move(label);
    auto window = std::make_shared<FakeWindow>(*this, options);
    std::lock_guard lock(m_mutex);
    m_windows.push_back(window);
    return window;
}

void FakeShell::set_monitors(std::vector<shell::Monitor> monitors)
{
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}
void FakeShell::set_primary(std::optional<shell::Monitor> monitor)
{
    std::lock_guard lock(m_mutex);
    m_primary = std::move(monitor);
}
void FakeShell::set_current(std::optional<shell::Monitor> monitor)
{
    std::lock_guard lock(m_mutex);
    m_current = std::move(monitor);
}
void FakeShell::fail_monitor_query(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_monitor_error = std::move(text);
}
void FakeShell::fail_primary_query(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_primary_error = std::move(text);
}
void FakeShell::fail_current_query(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_current_error = std::move(text);
}
void FakeShell::fail_open(std::string label, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_open_errors[std::move(label)] = std::move(text);
}
void FakeShell::fail_window_op(std::string label, std::string op)
{
    std::lock_guard lock(m_mutex);
    m_op_errors.emplace(std::move(label), std::move(op));
}
void FakeShell::set_open_hook(std::function<void(const shell::WindowOptions&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_open_hook = std::move(hook);
}
void FakeShell::set_destroy_lag(int finds)
{
    // Read when a window is destroyed, so windows already lingering keep the count they got then.
    std::lock_guard lock(m_mutex);
    m_destroy_lag = finds;
}
void FakeShell::set_task_mode(TaskMode mode)
{
    // Applies to tasks spawned from now on; those already deferred still wait for run_tasks.
    std::lock_guard lock(m_mutex);
    m_task_mode = mode;
}
void FakeShell::set_focus(std::string label)
{
    // Neither checks that such a window exists nor records an operation.
    std::lock_guard lock(m_mutex);
    m_focused = std::move(label);
}

// Joins in rounds, because a task may spawn another while it is being joined: the first round
// takes A, the next the B that A started. Joining happens outside the mutex, which the tasks may
// need to finish. Deferred tasks are not run here, and a task must not call this, as it would join
// itself.
void FakeShell::wait_for_tasks()
{
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        for (auto& t : threads)
            t.join();
    }
}

// The test's own lookup: it sees live windows only and, unlike find_window, does not use up the
// destroy lag.
std::shared_ptr<FakeWindow> FakeShell::window(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    for (const auto& w : m_windows) {
        if (w->label() == label)
            return w;
    }
    return nullptr;
}

std::vector<std::string> FakeShell::labels()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& w : m_windows)
        out.push_back(w->label());
    // Sorted, so a test can compare the labels whatever order the windows were opened in.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> FakeShell::operations()
{
    std::lock_guard lock(m_mutex);
    return m_operations;
}
void FakeShell::clear_operations()
{
    std::lock_guard lock(m_mutex);
    m_operations.clear();
}
std::vector<FakeShell::LogLine> FakeShell::logs()
{
    std::lock_guard lock(m_mutex);
    return m_logs;
}
std::string FakeShell::focused_label()
{
    std::lock_guard lock(m_mutex);
    return m_focused;
}
int FakeShell::open_count()
{
    std::lock_guard lock(m_mutex);
    return m_open_count;
}
std::optional<int> FakeShell::exit_code()
{
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}
void FakeShell::keep_web_process_ready(bool on)
{
    std::lock_guard lock(m_mutex);
    m_web_process_ready = on;
}
std::optional<bool> FakeShell::web_process_kept_ready()
{
    // Empty until the first keep_web_process_ready call, which tells "switched off" from "never
    // asked".
    std::lock_guard lock(m_mutex);
    return m_web_process_ready;
}
std::optional<shell::TrayIcon> FakeShell::tray()
{
    std::lock_guard lock(m_mutex);
    return m_tray;
}

// Live windows come first, then those lingering after destroy. A lingering one is already
// destroyed, so operations on it fail.
shell::WindowRef FakeShell::find_window(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    for (const auto& w : m_windows) {
        if (w->label() == label)
            return w;
    }
    for (auto it = m_lagging.begin(); it != m_lagging.end(); ++it) {
        if (it->first->label() != label)
            continue;
        // Copied before the erase below, which would invalidate the iterator.
        auto lagging = it->first;
        // With a lag of 2, the first find leaves 1, the second reaches 0 and drops the entry, and
        // the third finds nothing.
        if (--it->second <= 0)
            m_lagging.erase(it);
        return lagging;
    }
    return nullptr;
}

std::vector<shell::WindowRef> FakeShell::list_windows()
{
    std::lock_guard lock(m_mutex);
    return { m_windows.begin(), m_windows.end() };
}

Result<shell::WindowRef> FakeShell::open_web_window(const shell::WindowOptions& options)
{
    std::function<void(const shell::WindowOptions&)> hook;
    {
        std::lock_guard lock(m_mutex);
        // The hook runs unlocked and before the checks, so it can change the shell in the middle
        // of an open, for example add a window with the same label and make this call fail.
        hook = m_open_hook;
    }
    if (hook)
        hook(options);

    std::lock_guard lock(m_mutex);
    // Recorded ahead of the checks, so a refused open is listed too, while m_open_count below
    // counts successes only.
    m_operations.push_back(options.label + " open " + options.url);
    if (auto it = m_open_errors.find(options.label); it != m_open_errors.end())
        return fail(it->second);
    // A label stays taken while its destroyed window lingers. Checking here does not shorten the
    // lag; only find_window does.
    auto taken = [&](const std::shared_ptr<FakeWindow>& w) { return w->label() == options.label; };
    if (std::any_of(m_windows.begin(), m_windows.end(), taken)
        || std::any_of(m_lagging.begin(), m_lagging.end(), [&](const auto& l) { return taken(l.first); }))
        return fail("a window labelled `" + options.label + "` already exists");
    auto window = std::make_shared<FakeWindow>(*this, options);
    m_windows.push_back(window);
    ++m_open_count;
    // A window opened hidden does not take the focus, even when the options ask for it.
    if (options.focused && options.visible)
        m_focused = options.label;
    return window;
}

void FakeShell::spawn_command_task(std::function<void()> task)
{
    std::unique_lock lock(m_mutex);
    if (m_task_mode == TaskMode::Inline) {
        // Released first, since the task runs on this thread and may call the shell.
        lock.unlock();
        task();
        return;
    }
    // A thread is stored under the same lock that starts it, so wait_for_tasks cannot miss it.
    if (m_task_mode == TaskMode::Deferred)
        m_deferred.push_back(std::move(task));
    else
        m_threads.emplace_back(std::move(task));
}

// Runs one batch on the calling thread, in spawn order. Tasks deferred by these wait for the next
// call.
void FakeShell::run_tasks()
{
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_deferred);
    }
    for (auto& task : tasks)
        task();
}

// There is no event loop: the closure has finished, on the caller's thread, when this returns.
void FakeShell::post_to_main(std::function<void()> closure) { closure(); }

Result<void> FakeShell::make_tray_icon(shell::TrayIcon tray)
{
    std::lock_guard lock(m_mutex);
    m_tray = std::move(tray);
    return {};
}

std::optional<shell::Icon> FakeShell::default_window_icon() const { return std::nullopt; }

void FakeShell::log(shell::LogLevel level, std::string_view target, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    m_logs.push_back({ level, std::string(target), std::string(message) });
}

// Only notes the code, so the test process goes on; a later call overwrites it.
void FakeShell::exit_app(int code)
{
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
}

// ---- FakeResponder ----

void FakeResponder::reply_value(const shell::Json& value)
{
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
        // Answers are counted, not limited to one, so a test can catch a call that is answered
        // twice.
        ++m_answers;
    }
    m_cv.notify_all();
}

void FakeResponder::reply_error(const std::string& message)
{
    {
        std::lock_guard lock(m_mutex);
        m_error = message;
        ++m_answers;
    }
    m_cv.notify_all();
}

bool FakeResponder::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The condition covers an answer that came before the wait as well as spurious wake-ups. False
    // means the limit passed with no answer.
    return m_cv.wait_for(lock, limit, [this] { return m_answers > 0; });
}
bool FakeResponder::answered()
{
    std::lock_guard lock(m_mutex);
    return m_answers > 0;
}
std::optional<shell::Json> FakeResponder::value()
{
    std::lock_guard lock(m_mutex);
    return m_value;
}
std::optional<std::string> FakeResponder::error()
{
    std::lock_guard lock(m_mutex);
    return m_error;
}
int FakeResponder::answers()
{
    std::lock_guard lock(m_mutex);
    return m_answers;
}

// ---- FakeRuntime ----

double FakeRuntime::now_epoch_ms()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

// Returns without waiting. The hook runs unlocked while the clock still shows the time before the
// sleep, and the duration is added afterwards: from 1000, a sleep of 250 ends at 1250, but if the
// hook sets the clock to 5000 it ends at 5250.
void FakeRuntime::sleep_for(std::chrono::milliseconds duration)
{
    std::function<void(std::chrono::milliseconds)> hook;
    {
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(duration);
        hook = m_sleep_hook;
    }
    if (hook)
        hook(duration);
    std::lock_guard lock(m_mutex);
    m_now += static_cast<double>(duration.count());
}

// Starts nothing: the body is queued for run_threads or discard_threads. With a scripted error it
// is not queued at all.
Result<void> FakeRuntime::spawn_thread(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    if (m_spawn_error)
        return fail(*m_spawn_error);
    m_threads.push_back(std::move(body));
    return {};
}

void FakeRuntime::set_now(double ms)
{
    std::lock_guard lock(m_mutex);
    m_now = ms;
}
std::vector<std::chrono::milliseconds> FakeRuntime::sleeps()
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}
void FakeRuntime::fail_spawn(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_spawn_error = std::move(text);
}
void FakeRuntime::set_sleep_hook(std::function<void(std::chrono::milliseconds)> hook)
{
    std::lock_guard lock(m_mutex);
    m_sleep_hook = std::move(hook);
}
size_t FakeRuntime::pending_threads()
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}
// Runs the queued bodies one after another on the calling thread. Those they spawn stay pending
// for another call.
void FakeRuntime::run_threads()
{
    std::vector<std::function<void()>> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& body : threads)
        body();
}

void FakeRuntime::discard_threads()
{
    // Declared outside the locked block, so the bodies and whatever they captured are destroyed
    // after the mutex is released.
    std::vector<std::function<void()>> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
}

// ---- FakeApp ----

shell::Monitor make_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale)
{
    shell::Monitor m;
    // The position makes the name: a monitor at 1920, 0 is "fake-1920,0". The work area below
    // equals the full area, as if no panel took space.
    m.name = "fake-" + std::to_string(x) + "," + std::to_string(y);
    m.x = m.work_x = x;
    m.y = m.work_y = y;
    m.width = m.work_width = width;
    m.height = m.work_height = height;
    m.scale_factor = scale;
    return m;
}

std::shared_ptr<platform::Autostart> hive_autostart(TestHive& hive)
{
    // The program path is a fixed one, so the result does not depend on where the test binary
    // runs.
    return std::make_shared<platform::RegistryAutostart>(platform::AutostartEnv { hive.registry(),
        []() -> Result<std::filesystem::path> { return "C:\\Tarvelin\\velmora.exe"; }, app::AUTOSTART_ARG });
}

commands::Parts fake_parts(std::shared_ptr<commands::LockState> lock_state, std::shared_ptr<commands::Runtime> runtime,
    std::shared_ptr<platform::InputClock> input_clock, std::shared_ptr<platform::Autostart> autostart)
{
    commands::Parts parts;
    parts.lock_state = std::move(lock_state);
    // Made anew on each call, while the other parts are the caller's and can be inspected through
    // its own references.
    parts.toast_state = std::make_shared<commands::ToastState>();
    parts.runtime = std::move(runtime);
    parts.input_clock = std::move(input_clock);
    parts.autostart = std::move(autostart);
    return parts;
}

FakeApp::FakeApp()
{
    // "main" is also the label that FakeApp::call gives as the sender of its page calls.
    shell.add_window("main");
    auto monitor = make_monitor(0, 0, 1920, 1080);
    shell.set_monitors({ monitor });
    shell.set_primary(monitor);
    shell.set_current(monitor);
}

FakeApp::~FakeApp()
{
    // Tasks are joined first, as one still running could queue another thread body. The bodies
    // never run are then dropped while the members of FakeApp still exist.
    shell.wait_for_tasks();
    runtime->discard_threads();
}

} // namespace tarvelin::testing
