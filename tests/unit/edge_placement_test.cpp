/*
 * Checks, over a table of window and monitor rectangles, which edges a window is tied to and with
 * what margins; on a tie left and top win.
 */
#include "shell/edge_placement.hpp"

#include <gtest/gtest.h>

namespace tarvelin::shell {
namespace {

    struct Case {
        const char* name;
        Rect window;
        Rect monitor;
        EdgePlacement expected;
    };

    TEST(EdgePlacement, AnchorsToTheNearerEdgesWithTheGapsAsMargins)
    {
        // Expected values list flags for left, right, top and bottom, then the margins in that
        // order. The corner warning has 1572 on its left but 1920 - (1572 + 330) = 18 on its
        // right, so right wins; likewise bottom with 1080 - (960 + 64) = 56. A window sticking out
        // gives a negative margin such as -10.
        const Case cases[] = {
            { "a lock window covering its monitor", { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 },
                { true, true, true, true, 0, 0, 0, 0 } },
            { "the warning in the corner", { 1572, 960, 330, 64 }, { 0, 0, 1920, 1080 },
                { false, true, false, true, 0, 18, 0, 56 } },
            { "the warning on a monitor left of the origin", { -348, 960, 330, 64 }, { -1920, 0, 1920, 1080 },
                { false, true, false, true, 0, 18, 0, 56 } },
            { "near the top-left corner of a second monitor", { 1930, 20, 100, 50 }, { 1920, 0, 1280, 1024 },
                { true, false, true, false, 10, 0, 20, 0 } },
            { "centred: left and top", { 860, 490, 200, 100 }, { 0, 0, 1920, 1080 },
                { true, false, true, false, 860, 0, 490, 0 } },
            { "the monitor's size elsewhere is not covering", { 10, 0, 1920, 1080 }, { 0, 0, 1920, 1080 },
                { false, true, true, false, 0, -10, 0, 0 } },
        };
        for (const auto& c : cases)
            EXPECT_EQ(edge_placement(c.window, c.monitor), c.expected) << c.name;
    }

} // namespace
} // namespace tarvelin::shell
