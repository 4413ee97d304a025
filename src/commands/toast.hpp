#pragma once

// The break-warning window in the primary monitor's bottom-right corner, and its timer.

#include "commands/app.hpp"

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

Result<void> toast_show(App& app, double until);
void toast_hide(App& app);

// The timer body: after the delay, closes the warning window unless a later toast_show
// (one with another generation) has opened its own since.
void toast_auto_close(App app, std::chrono::milliseconds delay, uint64_t generation);

} // namespace tarvelin::commands
