#pragma once

// The break-warning window in the primary monitor's bottom-right corner, and its timer.

#include "commands/app.hpp"
#include "commands/guarded.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::commands {

inline constexpr std::string_view TOAST_LABEL = "toast";
inline constexpr std::string_view TOAST_URL_PREFIX = "index.html?screen=toast&until=";
inline constexpr std::string_view TOAST_TITLE = "বিরতি";
// Logical pixels, multiplied by the monitor's scale factor.
inline constexpr double TOAST_WIDTH = 330;
inline constexpr double TOAST_HEIGHT = 64;
inline constexpr double TOAST_MARGIN_RIGHT = 18;
inline constexpr double TOAST_MARGIN_BOTTOM = 56;
inline constexpr double TOAST_CLOSE_GRACE_MS = 5000;
inline constexpr double TOAST_MAX_DELAY_MS = 900000;

// Physical pixels.
struct ToastGeometry {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

ToastGeometry toast_geometry(const shell::Monitor& monitor);

// Truncates toward zero, saturating at the limits; NaN gives 0.
int64_t truncate_moment(double until);

std::string toast_url(double until);

// min(max(until − now, 0) + grace, max delay), in whole milliseconds.
std::chrono::milliseconds toast_close_delay(double until, double now);

// The warning window's one shared value: which toast_show opened the window that is up, so
// a timer closes only the window of its own call.
class ToastState {
public:
    // Called by every toast_show; replies the new call's generation.
    uint64_t begin_show()
    {
        return m_generation.with([](uint64_t& g) { return ++g; });
    }
    bool is_latest(uint64_t generation)
    {
        return m_generation.with([&](uint64_t& g) { return g == generation; });
    }

private:
    Guarded<uint64_t> m_generation;
};

// The page's start data: the moment as the address carries it.
std::string toast_initial_data(double until);

Result<void> toast_show(App& app, double until);
void toast_hide(App& app);

// The timer body: after the delay, closes the warning window unless a later toast_show
// (one with another generation) has opened its own since.
void toast_auto_close(App app, std::chrono::milliseconds delay, uint64_t generation);

} // namespace tarvelin::commands
