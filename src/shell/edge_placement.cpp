/*
 * Turns a window's rectangle into anchored edges and margins by measuring its gap to each side of
 * the monitor and keeping the smaller one per axis.
 */
#include "shell/edge_placement.hpp"

namespace tarvelin::shell {

EdgePlacement edge_placement(const Rect& window, const Rect& monitor)
{
    if (window == monitor)
        return { true, true, true, true, 0, 0, 0, 0 };
    int left = window.x - monitor.x;
    int right = monitor.x + monitor.width - (window.x + window.width);
    int top = window.y - monitor.y;
    int bottom = monitor.y + monitor.height - (window.y + window.height);
    EdgePlacement p;
    // On a 1920-wide monitor at 0, a window at 1500 that is 400 wide has gaps of 1500 and 20, so
    // it is anchored right with margin 20.
    p.right = right < left;
    p.left = !p.right;
    p.bottom = bottom < top;
    p.top = !p.bottom;
    p.margin_left = p.left ? left : 0;
    p.margin_right = p.right ? right : 0;
    p.margin_top = p.top ? top : 0;
    p.margin_bottom = p.bottom ? bottom : 0;
    return p;
}

} // namespace tarvelin::shell
