/*
 * Shows the break warning: toast_show replaces the window that is up with a new one in the
 * monitor's corner, then starts a thread that closes it later. toast_show takes a generation from
 * the shared toast_state before it touches a window, and the thread hands that number to
 * toast_auto_close, which compares it after its sleep. The window is looked up by TOAST_LABEL
 * whenever it must go, so no handle is kept between calls.
 */
#include "commands/toast.hpp"

#include "commands/log_target.hpp"
#include "commands/runtime.hpp"
#include "commands/window_labels.hpp"

#include <cmath>
#include <limits>

namespace tarvelin::commands {
namespace {

    // Casting a double that does not fit the target integer is undefined behaviour, so NaN and
    // both limits are handled before the cast. As uint32_t, -5.0 gives 0 and 1e12 gives
    // 4294967295.
    template <class Int>
    Int saturate(double value)
    {
        if (std::isnan(value))
            return 0;
        // The upper limit as a double rounds up to 2^bits, which is already out of range.
        if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
            return std::numeric_limits<Int>::max();
        if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
            return std::numeric_limits<Int>::min();
        return static_cast<Int>(value);
    }

    // Two's-complement wrapping, as 32-bit integer arithmetic does.
    int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

    shell::WindowOptions toast_window_options(double until)
    {
        shell::WindowOptions options;
        options.label = TOAST_LABEL;
        options.url = toast_url(until);
        // The screen counts down from the first frame, as a lock screen shows its payload.
        options.initial_data = toast_initial_data(until);
        options.title = TOAST_TITLE;
        options.decorations = false;
        options.resizable = false;
        options.minimizable = false;
        options.maximizable = false;
        // Stays hidden until toast_show has given it its size and place, so it is not seen
        // elsewhere first.
        options.visible = false;
        options.focused = false;
        options.always_on_top = true;
        options.skip_taskbar = true;
        return options;
    }

    void destroy_toast(const App& app)
    {
        if (auto window = app.shell().find_window(TOAST_LABEL))
            (void)window->destroy();
    }

} // namespace

// At scale 1.5 on a 1920 by 1080 monitor at 0,0 the window is 495 by 96 with margins 27 and 84, so
// x is 1920 - 495 - 27 = 1398 and y is 1080 - 84 - 96 = 900.
ToastGeometry toast_geometry(const shell::Monitor& monitor)
{
    double s = monitor.scale_factor;
    uint32_t w = saturate<uint32_t>(std::round(TOAST_WIDTH * s));
    uint32_t h = saturate<uint32_t>(std::round(TOAST_HEIGHT * s));
    int32_t mx = saturate<int32_t>(std::round(TOAST_MARGIN_RIGHT * s));
    int32_t my = saturate<int32_t>(std::round(TOAST_MARGIN_BOTTOM * s));
    ToastGeometry g;
    g.width = w;
    g.height = h;
    g.x = wrap(int64_t(monitor.x) + wrap(monitor.width) - wrap(w) - mx);
    g.y = wrap(int64_t(monitor.y) + wrap(monitor.height) - my - wrap(h));
    return g;
}

int64_t truncate_moment(double until) { return saturate<int64_t>(std::trunc(until)); }

std::string toast_initial_data(double until) { return std::to_string(truncate_moment(until)); }

std::string toast_url(double until) { return std::string(TOAST_URL_PREFIX) + toast_initial_data(until); }

// A moment 60 s ahead gives 65000 ms and one already past gives 5000; the result stays within 5000
// to 900000, so the cast is in range.
std::chrono::milliseconds toast_close_delay(double until, double now)
{
    // fmax and fmin drop a NaN operand, so an unreadable moment waits the grace alone.
    double delay = std::fmin(std::fmax(until - now, 0.0) + TOAST_CLOSE_GRACE_MS, TOAST_MAX_DELAY_MS);
    return std::chrono::milliseconds(static_cast<uint64_t>(delay));
}

Result<void> toast_show(App& app, double until)
{
    auto& shell = app.shell();
    // Taken before the old window goes: an earlier call's timer that checks from here on finds its
    // number outdated and leaves the new window alone.
    uint64_t generation = app.parts().toast_state->begin_show();

    destroy_toast(app);

    auto main = shell.find_window(MAIN_WINDOW_LABEL);
    if (!main)
        return fail("main window missing");
    auto primary = TRY(main->primary_monitor());
    std::optional<shell::Monitor> monitor = primary;
    if (!monitor) {
        auto current = TRY(main->current_monitor());
        if (!current)
            return fail("no monitor detected");
        monitor = current;
    }

    // The shell may free the old window's label only a little after the destroy.
    wait_until_label_free(app, TOAST_LABEL);
    auto window = TRY(shell.open_web_window(toast_window_options(until)));

    ToastGeometry g = toast_geometry(*monitor);
    auto& w = *window;
    (void)w.resize(g.width, g.height);
    (void)w.move(g.x, g.y);
    (void)w.show();
    (void)w.set_topmost(true);

    auto runtime = app.parts().runtime;
    // The clock is read after the window is open, so time spent waiting for the label counts
    // towards the countdown.
    auto delay = toast_close_delay(until, runtime->now_epoch_ms());
    auto started = runtime->spawn_thread([app, delay, generation] { toast_auto_close(app, delay, generation); });
    if (!started) {
        // The warning screen still closes its own window when its countdown ends.
        shell.log(shell::LogLevel::Error, LOG_TARGET, "toast timer failed to start: " + started.error().message);
    }
    return {};
}

// A timer still pending is not cancelled: it later finds no window under the label, or a newer
// generation, and does nothing.
void toast_hide(App& app) { destroy_toast(app); }

void toast_auto_close(App app, std::chrono::milliseconds delay, uint64_t generation)
{
    app.parts().runtime->sleep_for(delay);
    if (app.parts().toast_state->is_latest(generation))
        destroy_toast(app);
}

} // namespace tarvelin::commands
