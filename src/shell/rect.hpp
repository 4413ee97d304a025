#pragma once

#include <cstdint>

namespace tarvelin::shell {

// A rectangle on the desktop: a window's place and size, or a monitor's.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const Rect&) const = default;
};

} // namespace tarvelin::shell
