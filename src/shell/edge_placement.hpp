#pragma once

// A window's place on its monitor said the way a Wayland layer surface takes it: which edges
// it is anchored to and its gap to each, rather than a position.

#include "shell/rect.hpp"

namespace tarvelin::shell {

struct EdgePlacement {
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    int margin_left = 0;
    int margin_right = 0;
    int margin_top = 0;
    int margin_bottom = 0;

    bool operator==(const EdgePlacement&) const = default;
};

// All four edges when the window is the monitor; otherwise the nearer edge on each axis (left
// and top on a tie) with the window's distance from it as the margin.
EdgePlacement edge_placement(const Rect& window, const Rect& monitor);

} // namespace tarvelin::shell
